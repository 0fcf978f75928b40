#include "runtime_manager/release_install.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <boost/json/object.hpp>

#include "lib/guarded.h"
#include "runtime_manager/download_verified.h"
#include "runtime_manager/endpoint.h"
#include "runtime_manager/install_record.h"
#include "runtime_manager/install_state.h"
#include "runtime_manager/install_swap.h"
#include "runtime_manager/paths.h"
#include "runtime_manager/runtime_hashes.h"
#include "runtime_manager/stop.h"

namespace zendrik::runtime_manager {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

using Result = std::expected<void, std::string>;

const json::value* member_at(const json::value& object, std::string_view key) {
  return object.is_object() ? object.get_object().if_contains(key) : nullptr;
}

std::string version_text(const json::value& check) {
  const auto* version = member_at(check, "runtimeVersion");
  return version && version->is_string() ? std::string(version->get_string()) : "?";
}

bool verified_hash(const json::value& check, std::string_view key) {
  const auto* hash = member_at(check, key);
  return hash != nullptr && hash->is_string() && is_sha256_hex(hash->get_string());
}

[[nodiscard]] Result install_state(RuntimeState& state, std::string_view detail) {
  json::object value;
  value["detail"] = detail;
  value["state"] = "installing";
  return set_install_state(state, json::value(std::move(value)));
}

std::uint64_t unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

}  // namespace

[[nodiscard]] Result install_runtime_release(EventSink& events, RuntimeState& state,
                                             const RuntimeOptions& options,
                                             const json::value& check,
                                             const std::optional<json::value>& auto_fallback) {
  const auto* url = member_at(check, "url");
  if (url == nullptr || !url->is_string())
    return std::unexpected(std::string(kArtifactUrlMissingText));
  const auto* worker_url = member_at(check, "workerUrl");
  const bool has_worker = worker_url != nullptr && worker_url->is_string();

  const fs::path runtime_path = managed_runtime_binary_path();
  const fs::path worker_path = managed_worker_binary_path();
  std::error_code error;
  if (!has_worker && fs::is_regular_file(worker_path, error)) {
    return std::unexpected(fmt::format(
        "Релиз {} не содержит kavorent-worker, а установленный runtime работает с ним в паре. "
        "Обновление не установлено.",
        version_text(check)));
  }
  // Only a binary whose hash the manifest states is ever run.
  const char* unverified = !verified_hash(check, "sha256") ? "kavorent-runtime"
                           : has_worker && !verified_hash(check, "workerSha256") ? "kavorent-worker"
                                                                                 : nullptr;
  if (unverified != nullptr) {
    return std::unexpected(fmt::format(
        "Релиз {} не содержит контрольной суммы SHA-256 для {}. Обновление не установлено.",
        version_text(check), unverified));
  }

  fs::create_directories(runtime_path.parent_path(), error);
  if (error) return std::unexpected(error.message());
  if (auto set = install_state(state, kDownloadingDetail); !set) return set;

  const fs::path runtime_download = with_extension(runtime_path, "download");
  if (auto got = download_verified(events, url->get_string(), runtime_download,
                                   member_at(check, "sha256")->get_string(), "runtime");
      !got) {
    return got;
  }
  const fs::path worker_download = with_extension(worker_path, "download");
  if (has_worker) {
    if (auto got = download_verified(events, worker_url->get_string(), worker_download,
                                     member_at(check, "workerSha256")->get_string(), "worker");
        !got) {
      return got;
    }
  }

  const fs::path record_path = installed_record_path();
  const fs::path record_download = with_extension(record_path, "download");
  const std::string record =
      pretty_sorted_json(release_record(check, auto_fallback, unix_seconds_now()));
  if (auto written = write_synced_file(record_download, record); !written) return written;

  SwapList pairs{{runtime_download, runtime_path}};
  if (has_worker) pairs.emplace_back(worker_download, worker_path);
  pairs.emplace_back(record_download, record_path);

  if (!stop_runtime_for_restart(state, normalize_runtime_url(options.base_url)))
    return std::unexpected(std::string(kRuntimeNotStoppedText));
  if (!state.error.with([](std::string& text) { text.clear(); }))
    return std::unexpected(std::string(kPoisonedText));
  if (auto set = install_state(state, kInstallingDetail); !set) return set;
  if (auto swapped = swap_installed_binaries(pairs); !swapped) return swapped;
  return set_install_state(state, std::nullopt);
}

}  // namespace zendrik::runtime_manager

#include "runtime_manager/local_build_sync.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/json/object.hpp>

#include "platform/env.h"
#include "platform/text.h"
#include "runtime_manager/control_commands.h"
#include "runtime_manager/download_verified.h"
#include "runtime_manager/endpoint.h"
#include "runtime_manager/install_record.h"
#include "runtime_manager/install_state.h"
#include "runtime_manager/install_swap.h"
#include "runtime_manager/paths.h"
#include "runtime_manager/runtime_hashes.h"
#include "runtime_manager/status.h"
#include "runtime_manager/stop.h"
#include "runtime_manager/system_info.h"

namespace zendrik::runtime_manager {

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using Answer = std::expected<json::value, std::string>;
using WallClock = std::chrono::system_clock;

using CopyPlan = std::vector<std::pair<fs::path, fs::path>>;  // (build file, target)

json::object not_updated(std::string_view reason) {
  json::object answer;
  answer["reason"] = reason;
  answer["updated"] = false;
  return answer;
}

bool path_is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// The modification time on the system clock; the Unix epoch when unreadable.
WallClock::time_point modified_at(const fs::path& path) {
  std::error_code error;
  const auto time = fs::last_write_time(path, error);
  if (error) return WallClock::time_point{};
  return std::chrono::time_point_cast<WallClock::duration>(std::chrono::file_clock::to_sys(time));
}

[[nodiscard]] std::expected<CopyPlan, std::string> copy_plan(const fs::path& folder) {
  const fs::path runtime = folder / "kavorent-runtime";
  const fs::path worker = folder / "kavorent-worker";
  if (!path_is_file(runtime))
    return std::unexpected(fmt::format("В {} нет {}", path_text(folder), "kavorent-runtime"));
  CopyPlan plan{{runtime, managed_runtime_binary_path()}};
  if (path_is_file(worker)) {
    plan.emplace_back(worker, managed_worker_binary_path());
  } else if (path_is_file(managed_worker_binary_path())) {
    return std::unexpected(
        fmt::format("В {} нет {}: runtime и worker ставятся только парой из одной сборки",
                    path_text(folder), "kavorent-worker"));
  }
  return plan;
}

enum class Change { settling, unchanged, changed };

// Gives `target` the modification time of `source`: an installed file
// carries the time of the build file it came from, so that the next check
// knows it without reading either. A failure only costs that next check a
// hash.
void take_time_of(const fs::path& source, const fs::path& target) {
  std::error_code error;
  const auto time = fs::last_write_time(source, error);
  if (!error) fs::last_write_time(target, time, error);
}

// Size first, then the times, and hashes only for a same-size target whose
// time is not its build file's. An installed file carries its build file's
// time (take_time_of), so equal sizes and equal times mean the file the
// build folder held when it was installed, and anything else is read: a
// build file older than the installed one (another build put in place, or
// files copied with their times kept) is a different build as much as a
// newer one is. Equal hashes give the target the build file's time, so
// that the next check reads nothing.
[[nodiscard]] std::expected<Change, std::string> pair_change(const fs::path& source,
                                                             const fs::path& target,
                                                             WallClock::time_point now) {
  std::error_code error;
  const auto source_size = fs::file_size(source, error);
  if (error) return std::unexpected(error.message());
  const WallClock::time_point source_time = modified_at(source);
  if (source_time <= now && now - source_time < kLocalBuildSettleTime) return Change::settling;
  const auto target_size = fs::file_size(target, error);
  if (error || target_size != source_size) return Change::changed;
  if (modified_at(target) == source_time) return Change::unchanged;
  auto source_hash = sha256_file(source);
  if (!source_hash) return std::unexpected(source_hash.error());
  auto target_hash = sha256_file(target);
  if (!target_hash) return std::unexpected(target_hash.error());
  if (*source_hash != *target_hash) return Change::changed;
  take_time_of(source, target);
  return Change::unchanged;
}

// "generating" or "loading", or a JSON integer queue_depth above 0.
bool engine_busy(const json::value& system) {
  const auto* object = system.if_object();
  if (!object) return false;
  if (const auto* engine = object->if_contains("engine_state"); engine && engine->is_string()) {
    if (engine->get_string() == "generating" || engine->get_string() == "loading") return true;
  }
  if (const auto* queue = object->if_contains("queue_depth")) {
    if (queue->is_int64()) return queue->get_int64() > 0;
    if (queue->is_uint64()) return queue->get_uint64() > 0;
  }
  return false;
}

json::value installing(std::string_view detail) {
  json::object value;
  value["detail"] = detail;
  value["state"] = "installing";
  return value;
}

[[nodiscard]] std::expected<fs::path, std::string> stage(const fs::path& source,
                                                         const fs::path& target) {
  std::error_code error;
  const fs::path parent = target.parent_path();
  if (!parent.empty()) {
    fs::create_directories(parent, error);
    if (error) return std::unexpected(error.message());
  }
  const fs::path staged = with_extension(target, "download");
  fs::copy_file(source, staged, fs::copy_options::overwrite_existing, error);
  if (error) return std::unexpected(error.message());
  if (auto mode = make_executable(staged); !mode) return std::unexpected(mode.error());
  take_time_of(source, staged);
  return staged;
}

std::uint64_t local_install_seconds() {
  const auto since = WallClock::now().time_since_epoch();
  return since.count() < 0 ? 0
                           : static_cast<std::uint64_t>(
                                 std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

void write_local_record(const fs::path& folder) {
  json::object record;
  record["installedAtUnixSeconds"] = local_install_seconds();
  record["path"] = path_text(folder);
  record["source"] = "local";
  fs::path target = managed_runtime_binary_path().parent_path();
  if (target.empty()) target = ".";
  // Written straight over the record: a failure leaves the install as it is.
  (void)write_synced_file(target / "runtime-version.json", pretty_sorted_json(record));
}

}  // namespace

[[nodiscard]] Answer runtime_manager_sync_local_build_inner(AppHandle& app, RuntimeState& state,
                                                            const RuntimeOptions& options) {
  if (!options.local_build_dir || platform::trim(*options.local_build_dir).empty())
    return std::unexpected(std::string(kNoLocalBuildDirText));
  const fs::path folder = platform::expand_home(platform::trim(*options.local_build_dir));

  auto plan = copy_plan(folder);
  if (!plan) return std::unexpected(plan.error());

  const WallClock::time_point now = WallClock::now();
  bool changed = false;
  for (const auto& [source, target] : *plan) {
    auto change = pair_change(source, target, now);
    if (!change) return std::unexpected(change.error());
    if (*change == Change::settling) return not_updated("settling");
    changed = changed || *change == Change::changed;
  }
  if (!changed) return not_updated("current");

  const std::string url = normalize_runtime_url(options.base_url);
  bool running = false;
  if (auto system = fetch_runtime_system(url, kLocalBuildProbeTimeout.count())) {
    if (engine_busy(*system)) return not_updated("busy");
    running = true;
  } else if (runtime_start_blocked(state, url)) {
    json::object answer = not_updated("runtime_unresponsive");
    answer["status"] = runtime_status_impl(state, options);
    return answer;
  }

  if (auto set = set_install_state(state, installing(kCopyingLocalBuildDetail)); !set)
    return std::unexpected(set.error());
  SwapList swaps;
  for (const auto& [source, target] : *plan) {
    auto staged = stage(source, target);
    if (!staged) return std::unexpected(staged.error());
    swaps.emplace_back(std::move(*staged), target);
  }

  if (running && !stop_runtime_for_restart(state, url)) {
    if (auto cleared = set_install_state(state, std::nullopt); !cleared)
      return std::unexpected(cleared.error());
    return std::unexpected(std::string(kLocalPortNotFreedText));
  }
  if (auto set = set_install_state(state, installing(kInstallingLocalBuildDetail)); !set)
    return std::unexpected(set.error());

  if (auto swapped = swap_installed_binaries(swaps); !swapped) {
    if (auto cleared = set_install_state(state, std::nullopt); !cleared)
      return std::unexpected(cleared.error());
    if (running) (void)start_runtime_with_fallback(app, state, options);
    return std::unexpected(swapped.error());
  }
  write_local_record(folder);
  if (auto cleared = set_install_state(state, std::nullopt); !cleared)
    return std::unexpected(cleared.error());

  json::object answer;
  if (running) {
    auto started = start_runtime_with_fallback(app, state, options);
    if (!started) return std::unexpected(started.error());
    answer["status"] = std::move(*started);
  } else {
    answer["status"] = runtime_status_impl(state, options);
  }
  answer["updated"] = true;
  return answer;
}

[[nodiscard]] Answer runtime_manager_sync_local_build(AppHandle& app,
                                                      std::shared_ptr<RuntimeState> state,
                                                      RuntimeOptions payload) {
  auto held = InstallBusyGuard::take();
  if (!held) return not_updated("installing");
  auto answer = runtime_manager_sync_local_build_inner(app, *state, payload);
  if (!answer) (void)set_install_state(*state, std::nullopt);
  return answer;
}

}  // namespace zendrik::runtime_manager

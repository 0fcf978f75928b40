#include "runtime_manager/start_once.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <boost/json/object.hpp>

#include "platform/child_command.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "runtime_manager/endpoint.h"
#include "runtime_manager/lookup.h"
#include "runtime_manager/paths.h"
#include "runtime_manager/runtime_hashes.h"
#include "runtime_manager/runtime_log.h"
#include "runtime_manager/start_failure.h"
#include "runtime_manager/status.h"
#include "runtime_manager/stop.h"
#include "runtime_manager/system_info.h"

namespace zendrik::runtime_manager {

namespace {

namespace json = boost::json;
namespace fs = std::filesystem;

using Outcome = std::expected<void, std::string>;

[[nodiscard]] Outcome poisoned() {
  return std::unexpected(std::string(kPoisonedText));
}

// Replaces the error text; a poisoned lock ends the attempt.
[[nodiscard]] Outcome store_error(RuntimeState& state, std::string text) {
  if (!state.error.with([&](std::string& error) { error = std::move(text); })) return poisoned();
  return {};
}

// The app's own GOTRACEBACK when it is set and valid UTF-8, even empty.
std::string go_traceback() {
  const char* own = std::getenv("GOTRACEBACK");
  if (own != nullptr && platform::is_valid_utf8(own)) return own;
  return "single";
}

[[nodiscard]] std::expected<void, std::string> make_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(error.message());
  return {};
}

[[nodiscard]] std::expected<void, std::string> truncate_log(const fs::path& log) {
  platform::UniqueFd file(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file) return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

bool same_models_folder(const json::value& system, const fs::path& models_dir) {
  const auto reported = runtime_system_models_dir(system);
  return !reported || normalized_dir_key(*reported) == normalized_dir_key(models_dir);
}

// Steps 11 to 20: folders, log, spawn, log copy, child slot, readiness.
[[nodiscard]] Outcome launch_and_wait(RuntimeState& state, const RuntimeLaunch& launch,
                                      const RuntimeOptions& options) {
  const fs::path log = runtime_log_path();
  for (const fs::path& folder :
       {platform::runtime_data_dir(), launch.models_dir, log.parent_path()}) {
    if (folder.empty()) continue;
    if (auto made = make_folder(folder); !made) return made;
  }
  if (auto truncated = truncate_log(log); !truncated) return truncated;

  const platform::Command command = runtime_command(launch, options);
  append_runtime_log(log, fmt::format("$ {}\n", path_text(launch.binary)));
  auto spawned = platform::spawn(command);
  if (!spawned) return store_error(state, std::move(spawned.error()));

  const std::array copies{pipe_to_runtime_log(std::move(spawned->stdout_pipe()), log),
                          pipe_to_runtime_log(std::move(spawned->stderr_pipe()), log)};
  // The slot normally holds nothing here: the stop took the own child out,
  // and a live one would have blocked the start. A handle still there is
  // one that has exited; dropping it reaps it. If the slot's lock is
  // poisoned, the new process is not kept: its handle stops it on return.
  auto stored =
      state.child.with([&](std::optional<platform::Child>& slot) { slot = std::move(*spawned); });
  if (!stored) return poisoned();
  if (auto cleared = store_error(state, std::string()); !cleared) return cleared;

  for (int attempt = 0; attempt < kReadyTries; ++attempt) {
    if (fetch_runtime_system(launch.base_url, kReadySystemTimeout.count())) return {};
    if (!refresh_runtime_child_state(state)) {
      // The runtime ended before it was ready: its last lines (the cause a
      // fallback looks for in the log) may still be on their way through
      // the copy threads. A process it left behind may hold the pipes open,
      // so the wait is bounded.
      const auto until = std::chrono::steady_clock::now() + kLogDrainWait;
      for (const auto& copied : copies) copied.wait_until(until);
      return {};
    }
    std::this_thread::sleep_for(kReadyPause);
  }
  return store_error(state, std::string(kNotReadyText));
}

// Steps 4 to 20; the caller answers the status afterwards.
[[nodiscard]] Outcome attempt(RuntimeState& state, const RuntimeOptions& options) {
  RuntimeLaunch launch;
  launch.base_url = normalize_runtime_url(options.base_url);
  launch.models_dir = runtime_models_dir(options.models_dir);
  if (!is_local_url(launch.base_url)) return {};

  const auto binary = find_runtime_binary();
  if (!binary) return store_error(state, std::string(kNoRuntimeBinaryText));
  launch.binary = *binary;
  launch.worker = paired_worker_path(launch.binary);
  const std::string runtime_hash = sha256_file(launch.binary).value_or(std::string());
  const std::string worker_hash = sha256_file(launch.worker).value_or(std::string());
  if (!is_sha256_hex(runtime_hash) || !is_sha256_hex(worker_hash))
    return store_error(state, std::string(kPairUnverifiedText));

  if (auto system = fetch_runtime_system(launch.base_url, kStartSystemTimeout.count())) {
    if (same_models_folder(*system, launch.models_dir) &&
        runtime_pair_matches(*system, runtime_hash, worker_hash)) {
      return {};  // the configured runtime already runs
    }
    if (runtime_system_busy(*system)) return store_error(state, std::string(kOtherBuildBusyText));
    if (!stop_runtime_for_restart(state, launch.base_url)) {
      const std::string reported = runtime_system_models_dir(*system).value_or(std::string());
      return store_error(state, fmt::format(fmt::runtime(kOtherBuildNotStoppedTemplate), reported));
    }
  } else if (runtime_start_blocked(state, launch.base_url)) {
    return {};
  }
  return launch_and_wait(state, launch, options);
}

}  // namespace

platform::Command runtime_command(const RuntimeLaunch& launch, const RuntimeOptions& options) {
  platform::Command command = platform::command(launch.binary);
  const std::string level = runtime_log_level(options);
  const std::string guard = options.memory_guard.value_or(std::string());
  command.env("KAVORENT_WORKER_BINARY", launch.worker.native())
      .env("KAVORENT_USE_SUBPROCESS", "1")
      .env("KAVORENT_IN_PROCESS", "0")
      .env("KAVORENT_CONFIG_DIR", platform::runtime_data_dir().native())
      .env("KAVORENT_MODELS_DIR", launch.models_dir.native())
      .env("KAVORENT_PORT", runtime_port_from_url(launch.base_url))
      .env("KAVORENT_CTX_SIZE", std::to_string(options.context_length.value_or(4096)))
      .env("KAVORENT_IDLE_TIMEOUT_SECONDS",
           std::to_string(options.idle_timeout_seconds.value_or(600)))
      .env("CORS_ORIGINS", options.expose_to_network == true ? "*" : kRuntimeOrigins)
      .env("LOG_LEVEL", level)
      .env("KAVORENT_LOG_LEVEL", level)
      .env("KAVORENT_AUTO_FIT", guard == "exact" ? "0" : "1")
      .env("KAVORENT_ALLOW_MEMORY_OVERCOMMIT", guard == "off" ? "1" : "0")
      .env("GOTRACEBACK", go_traceback());
  const fs::path folder = launch.binary.parent_path();
  command.cwd(folder.empty() ? fs::path(".") : folder)
      .set_stdin(platform::Stdio::null)
      .set_stdout(platform::Stdio::pipe)
      .set_stderr(platform::Stdio::pipe)
      .new_process_group();
  return command;
}

bool runtime_system_busy(const json::value& system) {
  static constexpr std::array<std::string_view, 4> kBusyStates{"generating", "embedding",
                                                               "unloading", "loading"};
  const auto* object = system.if_object();
  if (object == nullptr) return false;
  if (const auto* engine = object->if_contains("engine_state"); engine && engine->is_string()) {
    const std::string_view text = engine->get_string();
    for (auto busy : kBusyStates) {
      if (text == busy) return true;
    }
  }
  const auto* depth = object->if_contains("queue_depth");
  if (depth == nullptr) return false;
  if (depth->is_int64()) return depth->get_int64() > 0;
  if (depth->is_uint64()) return depth->get_uint64() > 0;
  return false;
}

[[nodiscard]] std::expected<json::value, std::string> start_runtime_once(
    RuntimeState& state, const RuntimeOptions& options) {
  if (!state.install.with([](std::optional<json::value>& install) { install.reset(); }))
    return std::unexpected(std::string(kPoisonedText));
  if (!state.error.with([](std::string& error) { error.clear(); }))
    return std::unexpected(std::string(kPoisonedText));
  if (auto outcome = attempt(state, options); !outcome) return std::unexpected(outcome.error());
  return runtime_status_impl(state, options);
}

}  // namespace zendrik::runtime_manager

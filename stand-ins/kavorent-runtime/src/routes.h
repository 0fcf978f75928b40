// The stand-in runtime's HTTP API (see README.md for the routes).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "config.h"
#include "cors.h"
#include "downloads.h"
#include "log_lines.h"
#include "registry.h"

namespace httplib {
class Server;
}

namespace zendrik::runtime_stand_in {

inline constexpr std::string_view kVersion = "0.9.0-stand-in";
// Fixed commits of the stand-in's build and of its engine.
inline constexpr std::string_view kBuildCommit = "5a1d2c3e4f5061728394a5b6c7d8e9f0a1b2c3d4";
inline constexpr std::string_view kLlamaCppCommit = "b4c3d2e1f00112233445566778899aabbccddeef";

struct StandInState {
  StandInState(Config config_in, LogLines& log_in)
      : config(std::move(config_in)),
        log(log_in),
        cors(config.cors_origins),
        registry(config.models_dir) {}

  // Fixed at start.
  const Config config;
  LogLines& log;
  const CorsPolicy cors;
  std::optional<std::string> runtime_sha256;  // of the running executable
  std::optional<std::string> worker_sha256;   // of KAVORENT_WORKER_BINARY
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  // Called once the answer of POST /api/shutdown has been written.
  std::function<void()> on_shutdown;

  std::atomic<pid_t> worker_pid{0};

  // Under `mutex`: the registry, the running downloads and the loaded model.
  std::mutex mutex;
  Registry registry;
  Downloads downloads;
  std::optional<std::string> current_model;
  std::uint32_t loaded_context = 0;
  std::chrono::system_clock::time_point loaded_at;
  std::chrono::steady_clock::time_point last_use = std::chrono::steady_clock::now();
  std::uint64_t completions = 0;
};

// "2026-01-02T03:04:05Z".
std::string iso_time(std::chrono::system_clock::time_point when);

// Routes, CORS and the request log of one listening server. `state` must
// outlive the server.
void install_routes(httplib::Server& server, StandInState& state);

}  // namespace zendrik::runtime_stand_in

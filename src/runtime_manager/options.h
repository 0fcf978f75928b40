// RuntimeOptions: the settings the interface sends with every runtime-manager
// command as the argument "payload". No command stores them; each reads them
// afresh and hands copies on. Every member is optional: unset means the
// default of the operation that reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "lib/command_types.h"

namespace zendrik::runtime_manager {

struct RuntimeOptions {
  static constexpr std::string_view kRecordName = "RuntimeOptions";

  std::optional<std::string> base_url;                // "http://localhost:8100"
  std::optional<std::string> models_dir;              // data root / "models"
  std::optional<std::uint32_t> context_length;        // 4096; 0 passes on as 0
  std::optional<std::uint32_t> idle_timeout_seconds;  // 600
  std::optional<bool> expose_to_network;              // false
  std::optional<std::string> channel;                 // "stable"
  std::optional<std::string> manifest_base_url;       // the built-in manifests
  std::optional<bool> start_after_install;            // true
  std::optional<std::string> local_build_dir;         // none
  std::optional<std::string> log_level;               // see runtime_log_level
  std::optional<std::string> memory_guard;            // "exact", "off", else default
  std::optional<std::string> compute;                 // "cpu", "gpu", else automatic

  // The declaration order is also the order of the array form: an array of
  // exactly twelve values, null for an unset member. Integers are read only
  // from JSON integers in u32 range; 8192.0, 1e3, -1 and "5" are refused by
  // the dispatcher before the command runs. Unknown keys ("BaseUrl" too) are
  // ignored.
  static constexpr auto record_fields() {
    return std::tuple{
        field("baseUrl", &RuntimeOptions::base_url),
        field("modelsDir", &RuntimeOptions::models_dir),
        field("contextLength", &RuntimeOptions::context_length),
        field("idleTimeoutSeconds", &RuntimeOptions::idle_timeout_seconds),
        field("exposeToNetwork", &RuntimeOptions::expose_to_network),
        field("channel", &RuntimeOptions::channel),
        field("manifestBaseUrl", &RuntimeOptions::manifest_base_url),
        field("startAfterInstall", &RuntimeOptions::start_after_install),
        field("localBuildDir", &RuntimeOptions::local_build_dir),
        field("logLevel", &RuntimeOptions::log_level),
        field("memoryGuard", &RuntimeOptions::memory_guard),
        field("compute", &RuntimeOptions::compute),
    };
  }

  friend bool operator==(const RuntimeOptions&, const RuntimeOptions&) = default;
};

// The effective log level: `logLevel` when it is exactly "debug", "info",
// "warn" or "error"; else LOG_LEVEL read raw (no fallback name, no trimming,
// empty or unknown values included) when it is set and valid UTF-8; else
// "info".
std::string runtime_log_level(const RuntimeOptions& options);

}  // namespace zendrik::runtime_manager

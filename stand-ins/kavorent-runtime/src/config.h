// What the stand-in runtime takes from its environment. The runtime manager
// starts the runtime with no arguments and fourteen variables; this reads
// exactly those (plus HOME for the defaults) and nothing else.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zendrik::runtime_stand_in {

struct Config {
  std::string variant;  // compiled in: "cpu" or "vulkan"
  std::uint16_t port = 8100;
  std::filesystem::path config_dir;  // KAVORENT_CONFIG_DIR, else $HOME/.kavorent
  std::filesystem::path models_dir;  // KAVORENT_MODELS_DIR, else config_dir/models
  std::optional<std::filesystem::path> worker_binary;
  bool use_subprocess = false;  // KAVORENT_USE_SUBPROCESS=1 and not KAVORENT_IN_PROCESS=1
  std::uint32_t ctx_size = 4096;
  std::uint32_t idle_timeout_seconds = 600;  // 0: a loaded model never expires
  std::string cors_origins;                  // "*" or a comma list; empty allows none
  std::string log_level = "info";            // KAVORENT_LOG_LEVEL, else LOG_LEVEL
  bool auto_fit = true;                      // KAVORENT_AUTO_FIT != "0"
  bool allow_memory_overcommit = false;      // KAVORENT_ALLOW_MEMORY_OVERCOMMIT == "1"
  // Every KAVORENT_*, CORS_ORIGINS, LOG_LEVEL and GOTRACEBACK the process
  // got, sorted by name, for the "env" member of /api/system.
  std::vector<std::pair<std::string, std::string>> echoed_env;

  std::filesystem::path mode_file() const { return config_dir / "stand-in.mode"; }
  bool debug() const { return log_level == "debug"; }
};

// Reads the process environment. Fails on a port or number that is not a
// plain decimal in range, with a message for standard error.
std::expected<Config, std::string> read_config(std::string variant);

// A plain unsigned decimal ("0".."max"), nothing else: no sign, blanks or
// fraction.
std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max);

}  // namespace zendrik::runtime_stand_in

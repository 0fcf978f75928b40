/*
 * Builds the runtime's configuration from environment variables. read_config takes each setting in
 * turn and stops at the first invalid number with a message naming the variable; unset variables
 * leave the defaults. It also keeps a sorted copy of the recognised variables as they were given.
 */
#include "config.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace zendrik::runtime_stand_in {
namespace {

// Keeps an unset variable apart from one set to an empty string; callers decide whether that
// difference matters.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool echoed(std::string_view name) {
  return name.starts_with("KAVORENT_") || name == "CORS_ORIGINS" || name == "LOG_LEVEL" ||
         name == "GOTRACEBACK";
}

// Each entry is split at its first '=', so a value may contain more of them. Sorting makes the
// result independent of the environment's order.
std::vector<std::pair<std::string, std::string>> echoed_variables() {
  std::vector<std::pair<std::string, std::string>> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view line(*entry);
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = line.substr(0, eq);
    if (echoed(name)) out.emplace_back(std::string(name), std::string(line.substr(eq + 1)));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// Accepts digits only: signs, spaces and trailing text all fail. Twenty characters is the length
// of the largest 64-bit value, 18446744073709551615.
std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

std::expected<Config, std::string> read_config(std::string variant) {
  Config config;
  config.variant = std::move(variant);

  if (auto port = variable("KAVORENT_PORT")) {
    auto value = parse_decimal(*port, 65535);
    // Port 0 is refused, and so is an empty variable, because parse_decimal rejects empty text.
    if (!value || *value == 0) return std::unexpected("invalid KAVORENT_PORT: " + *port);
    config.port = static_cast<std::uint16_t>(*value);
  }

  // An empty value counts as unset here. The fallback is .kavorent under HOME, or under the
  // current directory without one.
  if (auto dir = variable("KAVORENT_CONFIG_DIR"); dir && !dir->empty()) {
    config.config_dir = *dir;
  } else {
    auto home = variable("HOME");
    config.config_dir = std::filesystem::path(home && !home->empty() ? *home : ".") / ".kavorent";
  }
  // Must come after config_dir is settled, since the default is built from it.
  if (auto dir = variable("KAVORENT_MODELS_DIR"); dir && !dir->empty()) {
    config.models_dir = *dir;
  } else {
    config.models_dir = config.config_dir / "models";
  }

  if (auto worker = variable("KAVORENT_WORKER_BINARY"); worker && !worker->empty()) {
    config.worker_binary = *worker;
  }
  // Only the exact value "1" counts, and KAVORENT_IN_PROCESS overrides the subprocess setting.
  config.use_subprocess =
      variable("KAVORENT_USE_SUBPROCESS") == "1" && variable("KAVORENT_IN_PROCESS") != "1";

  // Both settings share one parser and the 32-bit range; zero is accepted.
  for (auto [name, target] :
       {std::pair{"KAVORENT_CTX_SIZE", &config.ctx_size},
        std::pair{"KAVORENT_IDLE_TIMEOUT_SECONDS", &config.idle_timeout_seconds}}) {
    if (auto text = variable(name)) {
      auto value = parse_decimal(*text, UINT32_MAX);
      if (!value) return std::unexpected(std::string("invalid ") + name + ": " + *text);
      *target = static_cast<std::uint32_t>(*value);
    }
  }

  config.cors_origins = variable("CORS_ORIGINS").value_or("");
  // The specific variable wins over LOG_LEVEL, and an empty one falls through to it.
  if (auto level = variable("KAVORENT_LOG_LEVEL"); level && !level->empty()) {
    config.log_level = *level;
  } else if (auto plain = variable("LOG_LEVEL"); plain && !plain->empty()) {
    config.log_level = *plain;
  }
  // The defaults differ: auto-fit is on unless set to "0", overcommit is off unless set to "1".
  config.auto_fit = variable("KAVORENT_AUTO_FIT") != "0";
  config.allow_memory_overcommit = variable("KAVORENT_ALLOW_MEMORY_OVERCOMMIT") == "1";
  config.echoed_env = echoed_variables();
  return config;
}

}  // namespace zendrik::runtime_stand_in

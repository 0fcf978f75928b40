/*
 * Picks the log level from the option, then the environment, then a default; an unknown option
 * value such as "trace" is passed over without an error.
 */
#include "runtime_manager/options.h"

#include "platform/env.h"
#include "platform/text.h"

namespace zendrik::runtime_manager {

std::string runtime_log_level(const RuntimeOptions& options) {
  if (options.log_level) {
    const std::string& level = *options.log_level;
    if (level == "debug" || level == "info" || level == "warn" || level == "error") return level;
  }
  if (auto env = platform::env_raw("LOG_LEVEL"); env && platform::is_valid_utf8(*env)) return *env;
  return "info";
}

}  // namespace zendrik::runtime_manager

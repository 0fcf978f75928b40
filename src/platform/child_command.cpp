#include "platform/child_command.h"

#include "platform/env.h"
#include "platform/path_list.h"
#include "platform/text.h"
#include "platform/user_path.h"

namespace zendrik::platform {

Command command(const std::filesystem::path& program) {
  std::filesystem::path chosen = program;
  if (auto resolved = resolve_program(program)) {
    chosen = std::move(*resolved);
  } else if (is_valid_utf8(program.native()) && is_bare_name(program)) {
    if (auto tool = find_tool(program.native())) chosen = std::move(*tool);
  }
  Command built(std::move(chosen));
  built.env("PATH", child_path());
  return built;
}

void plugin_env(Command& command) {
  command.env_clear();
  for (const auto name : kPluginEnvNames) {
    const std::string key(name);
    if (auto value = env_raw(key.c_str())) command.env(name, *value);
  }
  command.env("PATH", child_path());
}

}  // namespace zendrik::platform

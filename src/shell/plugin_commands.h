// The shell's own plug-in commands that pages use: `plugin:app|*` (the
// identity queries), `plugin:path|*`, `plugin:event|*` and
// `plugin:process|exit` / `restart`. Admission has already happened.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "lib/app_context.h"
#include "lib/reply.h"
#include "shell/event_hub.h"

namespace zendrik::shell {

// How the process plug-in ends or restarts the program (one exit path).
class ProcessControl {
 public:
  virtual ~ProcessControl() = default;
  virtual void exit(int code) = 0;
  virtual void restart() = 0;
};

struct PluginContext {
  EventHub& events;
  ProcessControl& process;
  std::filesystem::path executable_dir;  // the "resource" folder
  std::filesystem::path working_dir;     // what `resolve` starts from
};

// The answer, or nothing when no plug-in command has this name. Runs on
// the main thread.
std::optional<Answer> run_plugin_command(PluginContext& context, std::string_view name,
                                         const boost::json::value& args, const Caller& caller);

}  // namespace zendrik::shell

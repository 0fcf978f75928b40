// The native response-notification commands. This platform sends desktop
// notifications through the shell's notification plug-in, so the commands
// exist only to keep one command table on every platform: sending and
// asking for permission are refused with a pointer to the plug-in, and the
// settings report that there are no native notification settings.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

namespace zendrik {
class CommandTable;
}

namespace zendrik::response_notifications {

inline constexpr std::string_view kUsePluginText = "Use the platform notification plugin";

// {"unsupported": true}.
boost::json::value notification_settings();

void register_commands(CommandTable& table);

}  // namespace zendrik::response_notifications

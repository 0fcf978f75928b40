// The shell's notification plug-in (`plugin:notification|*`) on the
// desktop notification service org.freedesktop.Notifications of the session
// bus. Every call is asynchronous: the main loop never waits for the bus,
// and each call answers through its Reply within the time-out (5 s), with
// the bus's error text when the service fails or stays silent.
//
// Commands: `is_permission_granted` (true when the service name is owned or
// activatable), `request_permission` ("granted" or "denied", by the same
// rule; there is nothing to ask on this desktop) and `notify` {options:
// {title, body, sound}}. The plug-in's other commands are not served here.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "lib/reply.h"

namespace zendrik::shell {

inline constexpr std::string_view kNotificationsName = "org.freedesktop.Notifications";
inline constexpr std::string_view kNotificationAppName = "Zendrik Desktop";

struct NotificationPluginOptions {
  // Where sound files are looked up (the executable's folder).
  std::filesystem::path resource_dir;
  // The "desktop-entry" hint: the desktop file's name without ".desktop".
  std::string desktop_entry;
  std::chrono::milliseconds timeout = std::chrono::seconds(5);
};

// Whether `command` (after "plugin:notification|") is served here.
bool is_notification_command(std::string_view command);

// Starts `command` and returns at once; `reply` is answered later on the
// thread that runs the default GLib main context. Call only for a command
// that is_notification_command accepts.
void run_notification_command(const NotificationPluginOptions& options, std::string_view command,
                              const boost::json::value& args, Reply reply);

// `body` with &, < and > written as entities, for a server that reads
// bodies as markup.
std::string escape_body_markup(std::string_view body);

// The sound file for the "sound-file" hint: a bare file name that exists in
// `resource_dir`; anything else (a path, "..", a missing file) gives none.
std::optional<std::filesystem::path> resource_sound(const std::filesystem::path& resource_dir,
                                                    std::string_view name);

}  // namespace zendrik::shell

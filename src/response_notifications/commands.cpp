#include "response_notifications/commands.h"

#include <boost/json.hpp>

#include "lib/command_table.h"

namespace zendrik::response_notifications {

namespace json = boost::json;

json::value notification_settings() {
  return json::object{{"unsupported", true}};
}

void register_commands(CommandTable& table) {
  // The arguments are bound (and so checked by the dispatcher) although the
  // answer never depends on them.
  table.async("send_response_notification",
              [](std::string /*title*/, std::string /*body*/,
                 std::string /*id*/) -> std::expected<void, std::string> {
                return std::unexpected(std::string(kUsePluginText));
              });
  table.async("response_notification_settings",
              []() -> std::expected<json::value, std::string> { return notification_settings(); });
  table.async("response_notification_permission",
              [](bool /*request*/) -> std::expected<void, std::string> {
                return std::unexpected(std::string(kUsePluginText));
              });
}

}  // namespace zendrik::response_notifications

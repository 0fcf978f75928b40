// The three native notification commands as the interface would call them:
// through the command table, answered with fixed results on this platform,
// and with the dispatcher's argument errors when an argument is missing or
// of the wrong type.
#include "response_notifications/commands.h"

#include <gtest/gtest.h>

#include <memory>

#include "lib/dispatch_fixture.h"

namespace zendrik {
namespace {

// Calls each command by name with its arguments as JSON text and compares the one string that
// comes back, which starts with "ok" or "error" followed by JSON. One test pins the answers to
// complete arguments, the other shows that arguments are checked even for commands that refuse
// anyway.
class ResponseNotificationCommands : public ::testing::Test {
 protected:
  // The table is filled while the member is initialised, before this body runs, so a registration
  // error fails each test here instead of showing up as an odd answer.
  ResponseNotificationCommands() { EXPECT_TRUE(table_.errors().empty()); }

  std::string call(std::string_view name, std::string_view args) { return table_.call(name, args); }

  test::AreaTable table_{response_notifications::register_commands};
};

TEST_F(ResponseNotificationCommands, AnswerTheirFixedResults) {
  struct Case {
    std::string_view name, args, answer;
  };
  // The second row shows that an unknown key is ignored, and the last two that the permission
  // answer does not depend on the flag's value.
  const Case cases[] = {
      {"response_notification_settings", "{}", R"(ok {"unsupported":true})"},
      {"response_notification_settings", R"({"extra":1})", R"(ok {"unsupported":true})"},
      {"send_response_notification", R"({"title":"Чат","body":"Готово","id":"n1"})",
       R"(error "Use the platform notification plugin")"},
      {"response_notification_permission", R"({"request":true})",
       R"(error "Use the platform notification plugin")"},
      {"response_notification_permission", R"({"request":false})",
       R"(error "Use the platform notification plugin")"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args), c.answer) << c.name << c.args;
}

TEST_F(ResponseNotificationCommands, ReadTheirArgumentsBeforeAnswering) {
  EXPECT_EQ(call("send_response_notification", R"({"title":"Чат","body":"Готово"})"),
            R"(error "command send_response_notification missing required key id")");
  EXPECT_EQ(call("response_notification_permission", "{}"),
            R"(error "command response_notification_permission missing required key request")");
  // Only the start of the message is compared, up to the colon, so the wording of the type error
  // itself stays free to change.
  const auto wrong_type = call("send_response_notification", R"({"title":"t","body":"b","id":7})");
  EXPECT_TRUE(wrong_type.starts_with(
      R"(error "invalid args `id` for command `send_response_notification`: )"))
      << wrong_type;
  const auto wrong_bool = call("response_notification_permission", R"({"request":"yes"})");
  EXPECT_TRUE(wrong_bool.starts_with(
      R"(error "invalid args `request` for command `response_notification_permission`: )"))
      << wrong_bool;
}

}  // namespace
}  // namespace zendrik

// The dictation commands through the command table: every call with valid
// arguments gets the fixed refusal, and a device id of the wrong type gets
// the dispatcher's argument error instead.
#include "desktop/dictation.h"

#include <gtest/gtest.h>

#include <memory>

#include "lib/dispatch_fixture.h"

namespace zendrik::desktop::dictation_test {
namespace {

class DictationCommands : public ::testing::Test {
 protected:
  DictationCommands() {
    table_.states().manage(std::make_shared<DictationState>());
    EXPECT_TRUE(table_.errors().empty());
  }

  std::string call(std::string_view name, std::string_view args) { return table_.call(name, args); }

  test::AreaTable table_{register_dictation_commands};
};

TEST_F(DictationCommands, EveryCallIsRefusedOnThisPlatform) {
  struct Case {
    std::string_view name, args;
  };
  const Case cases[] = {
      {"dictation_devices", "{}"},
      {"dictation_stop", "{}"},
      {"dictation_start", R"({"deviceId":"mic-2"})"},
      {"dictation_start", R"({"deviceId":null})"},
      {"dictation_start", "{}"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call(c.name, c.args), R"(error "Нативная диктовка доступна на macOS и Windows")")
        << c.name << c.args;
}

TEST_F(DictationCommands, ADeviceIdThatIsNotTextIsAnArgumentError) {
  const auto answer = call("dictation_start", R"({"deviceId":5})");
  EXPECT_TRUE(
      answer.starts_with(R"(error "invalid args `deviceId` for command `dictation_start`: )"))
      << answer;
}

}  // namespace
}  // namespace zendrik::desktop::dictation_test

/*
 * Checks how the application context is built from a JSON command catalogue and a set of hooks.
 * The death test feeds it inputs that must end the process with one line on stderr. The other test
 * runs the whole start and then inspects the core that it filled in.
 */
#include <gtest/gtest.h>

#include "lib/startup.h"

namespace zendrik {
namespace {

constexpr std::string_view kOneCommand =
    R"({"commands":[{"name":"tests_stop","subsystem":10,"owner":"workbench","mode":"sync",
        "params":[{"key":"id","type":"string"}],"result":"bool","error":"text"}]})";

TEST(StartupDeathTest, AFailingContextExits101WithOneLine) {
  AreaHooks wrongly_typed;
  wrongly_typed.register_commands = [](CommandTable& table) {
    // The catalogue lists only the string id for this command, so the extra bool is the mismatch
    // that must make the build fail.
    table.sync("tests_stop",
               [](std::string, bool) -> std::expected<bool, std::string> { return true; });
  };
  const std::vector<std::pair<std::string_view, AreaHooks>> cases = {
      {"this is not a catalogue", AreaHooks{}},
      {kOneCommand, wrongly_typed},
  };
  // EXPECT_EXIT runs its block in a child process, so a build can end that process while the loop
  // goes on.
  for (const auto& [catalogue, hooks] : cases) {
    EXPECT_EXIT(
        {
          AppCore core;
          build_context(core, catalogue, hooks);
        },
        testing::ExitedWithCode(101),
        "^zendrik-desktop: the application context failed during its creation: [^\n]*\n$");
  }
}

TEST(Startup, BuildsAndFreezesTheTableOnTheContextThread) {
  AppCore core;
  std::thread::id built_on;
  AreaHooks hooks;
  hooks.register_commands = [&](CommandTable& table) {
    // Read without a lock once start_core returns, so the test relies on the build being over by
    // then.
    built_on = std::this_thread::get_id();
    table.sync("tests_stop", [](std::string) -> std::expected<bool, std::string> { return true; });
  };
  start_core(core, kOneCommand, hooks);
  ASSERT_TRUE(core.commands);
  EXPECT_TRUE(core.commands->is_bound("tests_stop"));
  EXPECT_NE(built_on, std::this_thread::get_id());
  EXPECT_TRUE(core.states.frozen());
}

}  // namespace
}  // namespace zendrik

/*
 * Runs real child processes to check how a command finds its program and which environment it
 * passes on. The variables are set first, because the lookup and the child's PATH depend on them
 * at the time of the call. Commands are then built, run and judged by their output or start error.
 * The plugin test has the child print its own environment, so it sees what actually arrived rather
 * than what was requested.
 */
#include "platform/child_command.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/helpers.h"
#include "platform/user_path.h"

namespace zendrik::platform {
namespace {

using test::TempDir;
using testing::EnvGuard;
using testing::write_file;
namespace fs = std::filesystem;

// The script prints a line of its own before handing over to the real git, which proves that the
// copy in the home folder was the one started. It calls git by absolute path and so cannot find
// itself again. The test needs /usr/bin/git on the machine.
TEST(ChildCommand, FindsGitInToolFolderCreatedAfterStartUpAndRunsIt) {
  TempDir home;
  EnvGuard env;
  fs::create_directories(home.path() / "empty");
  env.set("HOME", home.path()).set("PATH", home.path() / "empty").unset("XDG_DATA_HOME");
  // git lies only in H/.local/bin, which the PATH lacks.
  write_file(home.path() / ".local/bin/git",
             "#!/bin/sh\necho via local bin\nexec /usr/bin/git \"$@\"\n", 0755);

  Command git = command("git");
  EXPECT_EQ(git.program(), home.path() / ".local/bin/git");
  EXPECT_EQ(git.get_env("PATH"), child_path());
  git.arg("--version");
  auto result = output(git);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->status.success());
  EXPECT_TRUE(result->stdout_text.starts_with("via local bin\ngit version "))
      << result->stdout_text;
}

TEST(ChildCommand, UnknownProgramStaysAsGivenAndFailsToStart) {
  TempDir home;
  EnvGuard env;
  env.set("HOME", home.path()).set("PATH", home.path()).unset("XDG_DATA_HOME");
  // One name is looked up in folders, the other has a slash and names a file directly. Neither is
  // rewritten, and the failure appears at spawn, not when the command is built.
  for (const char* name : {"zendrik-no-such-tool", "./zendrik-no-such-tool"}) {
    Command missing = command(name);
    EXPECT_EQ(missing.program(), name);
    auto child = spawn(missing);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), "No such file or directory");
  }
}

// Entries are separated by NUL, so a value may contain line breaks. The name ends at the first
// equals sign: "A=b=c" gives A and "b=c".
std::vector<std::pair<std::string, std::string>> parse_env0(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> vars;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\0', pos);
    const std::string line = text.substr(pos, end - pos);
    const std::size_t equals = line.find('=');
    vars.emplace_back(line.substr(0, equals), line.substr(equals + 1));
    pos = end == std::string::npos ? text.size() : end + 1;
  }
  return vars;
}

TEST(PluginEnv, ChildGetsOnlyWhitelistInOrderAndChildPath) {
  TempDir root;
  EnvGuard env;
  // An empty LANG must reach the child as empty, which differs from being left out like LC_ALL.
  env.set("LANG", "").set("ZENDRIK_TELEMETRY_URL", "https://telemetry.invalid");
  env.set("HOME", root.path() / "home").set("XDG_DATA_HOME", root.path() / "data");
  env.set("TZ", "UTC").set("PROGRAMFILES(X86)", "C:\\x86").unset("LC_ALL");
  // This must follow the XDG_DATA_HOME setting, from which the folder's place is derived.
  fs::create_directories(managed_node_bin());

  Command printer = command("env");
  plugin_env(printer);
  printer.arg("-0");
  auto result = output(printer);
  ASSERT_TRUE(result) << result.error();
  const auto vars = parse_env0(result->stdout_text);

  const auto find = [&](const std::string& name) -> std::optional<std::string> {
    for (const auto& [key, value] : vars) {
      if (key == name) return value;
    }
    return std::nullopt;
  };
  EXPECT_EQ(find("LANG"), "");
  EXPECT_EQ(find("ZENDRIK_TELEMETRY_URL"), std::nullopt);
  EXPECT_EQ(find("LC_ALL"), std::nullopt);
  EXPECT_EQ(find("PROGRAMFILES(X86)"), "C:\\x86");
  EXPECT_EQ(find("PATH"), child_path());
  EXPECT_TRUE(child_path().starts_with(managed_node_bin().native() + ":"));

  // Exactly the whitelisted names that are set here, in order, then PATH.
  std::vector<std::string> expected;
  // Built from the test's own environment, as the machine may have further whitelisted variables
  // set.
  for (const auto name : kPluginEnvNames) {
    if (std::getenv(std::string(name).c_str()) != nullptr) expected.emplace_back(name);
  }
  expected.push_back("PATH");
  std::vector<std::string> names;
  for (const auto& [key, value] : vars) names.push_back(key);
  // Comparing whole lists also catches extra, repeated or reordered names.
  EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace zendrik::platform

// Terminal sessions over real bash on real pseudo-terminals: what is typed
// reaches the shell, its output comes back as whole characters, the size,
// the end of a session, ids, the shell's choice, input that the shell does
// not read yet, and what the shell inherits.
#include "workbench/terminal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <string>

#include "lib/dispatch_fixture.h"
#include "lib/json.h"
#include "lib/startup.h"
#include "platform/text.h"
#include "session_events.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "terminal_fixture.h"
#include "workbench/commands.h"

namespace zendrik::workbench {
namespace {

using testing::Event;

constexpr std::string_view kOutput = kTerminalOutputEvent;
constexpr std::string_view kExit = kTerminalExitEvent;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class Terminals : public testing::TerminalFixture {
 protected:
  // Every session opened here has ended and said so before the recorder and
  // the state go away.
  void TearDown() override {
    for (const auto& [id, opened] : opens_) terminal_close(*state_, id);
    for (const auto& [id, opened] : opens_) {
      EXPECT_TRUE(recorded_.wait_until([&, id = id, opened = opened](const auto& events) {
        return testing::count_events(events, kExit, id) >= opened;
      })) << id;
    }
  }

  std::expected<bool, std::string> open(const std::string& id, std::uint16_t cols = 80,
                                        std::uint16_t rows = 24) {
    auto opened = terminal_open(recorded_.app(), state_, id, project_.path().string(), cols, rows);
    if (opened) ++opens_[id];
    return opened;
  }

  void type(const std::string& id, std::string_view text) {
    auto written = terminal_write(*state_, id, text);
    ASSERT_TRUE(written) << written.error();
  }

  // Runs a command line and waits for a marker printed after it; gives the
  // output that came since the last call. The marker is typed in two
  // quoted halves, so the echo of the line never contains it.
  std::string run(const std::string& id, const std::string& line) {
    const std::string marker = "DONE" + std::to_string(++markers_);
    auto written = terminal_write(
        *state_, id, line + "; printf '%s\\n' \"DO\"\"NE" + std::to_string(markers_) + "\"\n");
    EXPECT_TRUE(written) << written.error();
    if (!written) return {};
    std::size_t end = 0;
    const bool seen = recorded_.wait_until([&](const auto& events) {
      const std::string text = testing::joined_data(events, kOutput, id);
      end = text.find(marker + "\r\n", consumed_[id]);
      return end != std::string::npos;
    });
    EXPECT_TRUE(seen) << "no " << marker << " after: " << line;
    if (!seen) return {};
    const std::string text = testing::joined_data(recorded_.events(), kOutput, id);
    std::string since = text.substr(consumed_[id], end - consumed_[id]);
    consumed_[id] = end + marker.size();
    return since;
  }

  pid_t shell_pid(const std::string& id) {
    return state_->sessions.with_or(
        [&](auto& sessions) {
          const auto it = sessions.find(id);
          return it == sessions.end() ? pid_t{-1} : it->second.child.pid();
        },
        pid_t{-1});
  }

  std::map<std::string, std::size_t> opens_;
  std::map<std::string, std::size_t> consumed_;
  int markers_ = 0;
};

TEST_F(Terminals, TypedCommandsRunAndSizesHaveMinimums) {
  ASSERT_TRUE(open("t", 0, 0));
  EXPECT_NE(run("t", "printf 'mark-%s\\n' ok").find("mark-ok\r\n"), std::string::npos);
  EXPECT_NE(run("t", "stty size").find("2 10\r\n"), std::string::npos);

  ASSERT_EQ(terminal_resize(*state_, "t", 100, 40), true);
  EXPECT_NE(run("t", "stty size").find("40 100\r\n"), std::string::npos);
  ASSERT_EQ(terminal_resize(*state_, "t", 5, 1), true);
  EXPECT_NE(run("t", "stty size").find("2 10\r\n"), std::string::npos);
}

TEST_F(Terminals, CharactersCutBetweenReadsArriveWholeAndBadBytesAsReplacement) {
  ASSERT_TRUE(open("t"));
  // The euro sign's first two bytes, a pause, then its last byte.
  const std::string output = run("t", "printf '<\\342\\202'; sleep 0.3; printf '\\254>A\\377B\\n'");
  EXPECT_NE(output.find("<€>A\uFFFDB\r\n"), std::string::npos) << output;
  bool whole_in_one = false;
  for (const auto& event : recorded_.events()) {
    if (!testing::is_event(event, kOutput, "t")) continue;
    const std::string data(event.payload.at("data").as_string());
    EXPECT_TRUE(platform::is_valid_utf8(data));
    whole_in_one = whole_in_one || data.find("€") != std::string::npos;
  }
  EXPECT_TRUE(whole_in_one);
}

TEST_F(Terminals, ShellThatExitsSendsItsLastOutputThenOneExit) {
  ASSERT_TRUE(open("t"));
  run("t", "true");
  type("t", "printf '%s\\n' \"LA\"\"ST\"; exit\n");
  ASSERT_TRUE(recorded_.wait_until(
      [](const auto& events) { return testing::count_events(events, kExit, "t") == 1; }));
  const auto events = recorded_.events();
  ASSERT_TRUE(testing::is_event(events.back(), kExit, "t"));
  EXPECT_NE(testing::joined_data(events, kOutput, "t").find("LAST\r\n"), std::string::npos);

  auto written = terminal_write(*state_, "t", "ls\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), kTerminalClosed);
  EXPECT_EQ(terminal_resize(*state_, "t", 80, 24), false);
  EXPECT_FALSE(terminal_close(*state_, "t"));
}

TEST_F(Terminals, ReopeningAnIdEndsTheFirstShellAndKeepsTheNewSession) {
  ASSERT_TRUE(open("t"));
  // A job that ignores the hang-up keeps the first terminal open for a while,
  // so the first reader ends well after the second session is registered.
  run("t", "(trap '' HUP; exec sleep 5) & true");
  const pid_t first = shell_pid("t");
  ASSERT_GT(first, 0);
  ASSERT_TRUE(open("t"));
  EXPECT_NE(shell_pid("t"), first);
  // The first shell was reaped by the re-open.
  EXPECT_TRUE(testing::no_process_left([&](const auto& p) { return p.pid == first; }));
  ASSERT_TRUE(recorded_.wait_until(
      [](const auto& events) { return testing::count_events(events, kExit, "t") == 1; }));
  consumed_["t"] = testing::joined_data(recorded_.events(), kOutput, "t").size();
  EXPECT_NE(run("t", "printf '%s\\n' second").find("second\r\n"), std::string::npos);
  EXPECT_TRUE(terminal_close(*state_, "t"));
  EXPECT_FALSE(terminal_close(*state_, "t"));
}

TEST_F(Terminals, IdsMustHoldTextAndFitIn120Bytes) {
  for (const std::string& refused : {std::string(121, 'a'), std::string("  \t "), std::string()}) {
    auto opened = open(refused);
    ASSERT_FALSE(opened) << refused;
    EXPECT_EQ(opened.error(), kTerminalIdRequired);
  }
  const std::string spaced = " " + std::string(119, 'b');
  ASSERT_TRUE(open(spaced));
  EXPECT_NE(run(spaced, "printf '%s\\n' key").find("key\r\n"), std::string::npos);
  auto trimmed = terminal_write(*state_, std::string(119, 'b'), "x");
  ASSERT_FALSE(trimmed);
  EXPECT_EQ(trimmed.error(), kTerminalClosed);
}

TEST_F(Terminals, AShellThatCannotStartRegistersNothing) {
  test::ScopedEnv missing("SHELL", "/no/such/shell");
  auto opened = open("t");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "No such file or directory");
  auto written = terminal_write(*state_, "t", "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), kTerminalClosed);
}

TEST_F(Terminals, CommandsAnswerThroughTheTable) {
  auto built = build_command_table(builtin_catalogue_text(), register_commands);
  ASSERT_TRUE(built) << built.error();
  const auto call = [&](std::string_view name, const std::string& args) {
    return test::dispatch_once(**built, recorded_.app(), name, args);
  };
  const std::string folder = to_json_string(project_.path().string());
  Answer opened =
      call("terminal_open", R"({"id":"t","cwd":)" + folder + R"(,"cols":80,"rows":24})");
  ASSERT_TRUE(opened.ok) << to_json(opened.value);
  ++opens_["t"];
  EXPECT_EQ(opened.value, true);
  Answer written = call("terminal_write", R"({"id":"t","data":)" +
                                              to_json_string("printf '%s\\n' \"vi\"\"a\"\n") + "}");
  EXPECT_EQ(written.value, true);
  ASSERT_TRUE(recorded_.wait_until([](const auto& events) {
    return testing::joined_data(events, kOutput, "t").find("via\r\n") != std::string::npos;
  }));
  EXPECT_EQ(call("terminal_resize", R"({"id":"t","cols":100,"rows":30})").value, true);
  EXPECT_FALSE(call("terminal_resize", R"({"id":"t","cols":100,"rows":70000})").ok);
  EXPECT_EQ(call("terminal_close", R"({"id":"t"})").value, true);
  EXPECT_EQ(call("terminal_close", R"({"id":"t"})").value, false);
  Answer closed = call("terminal_write", R"({"id":"t","data":"x"})");
  EXPECT_FALSE(closed.ok);
  EXPECT_EQ(closed.value.as_string(), kTerminalClosed);

  EXPECT_EQ(call("tests_stop", R"({"id":"p"})").value, false);
  Answer refused =
      call("tests_run", R"({"id":"p","run":"","cwd":)" + folder + R"(,"command":"true"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "нет имени запуска");
}

TEST(TerminalShell, VariableThenAccountShellThenBinSh) {
  test::TempDir folder;
  const auto plain_file = folder.write("plain", "#!/bin/sh\n");
  struct Case {
    std::optional<std::string> variable;
    std::optional<std::string> account;
    std::string chosen;
  };
  const Case cases[] = {
      {"/bin/dash", "/bin/bash", "/bin/dash"},
      {" /opt/my shell ", "/bin/bash", " /opt/my shell "},
      {std::nullopt, "/bin/bash", "/bin/bash"},
      {"", "/bin/bash", "/bin/bash"},
      {" \t", "/bin/bash", "/bin/bash"},
      {std::string("/bin/\xff"), "/bin/bash", "/bin/bash"},
      {std::nullopt, "/no/such/shell", "/bin/sh"},
      {std::nullopt, plain_file.string(), "/bin/sh"},  // not executable
      {std::nullopt, "/usr/bin", "/bin/sh"},           // a folder
      {std::nullopt, "", "/bin/sh"},
      {std::nullopt, std::nullopt, "/bin/sh"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_terminal_shell(c.variable, c.account), c.chosen)
        << c.variable.value_or("(unset)") << " / " << c.account.value_or("(none)");
  }
}

TEST_F(Terminals, WithoutShellTheAccountShellRuns) {
  test::ScopedEnv unset("SHELL", std::nullopt);
  const std::string chosen = terminal_shell();
  if (std::filesystem::path(chosen).filename() != "bash") {
    GTEST_SKIP() << "the account's shell is " << chosen;
  }
  ASSERT_TRUE(open("t"));
  const std::string output = run("t", "readlink /proc/$$/exe");
  EXPECT_NE(output.find(std::filesystem::canonical(chosen).string() + "\r\n"), std::string::npos)
      << output;
}

TEST_F(Terminals, InputTheShellDoesNotReadYetIsQueuedWithoutBlocking) {
  ASSERT_TRUE(open("t"));
  run("t", "true");
  std::string paste;
  for (int line = 0; paste.size() < 524288; ++line) {
    paste += "line " + std::to_string(line) + " of the pasted text\n";
  }
  paste.resize(524288);
  paste.back() = '\n';
  // The first marker is printed once the line runs, so the terminal is in
  // its cooked mode and `sleep` holds it when the paste comes.
  type("t",
       "printf '%s\\n' \"SLE\"\"EPING\"; sleep 20; head -c 524288 > got; "
       "printf '%s\\n' \"GO\"\"T\"\n");
  ASSERT_TRUE(recorded_.wait_until([](const auto& events) {
    return testing::joined_data(events, kOutput, "t").find("SLEEPING\r\n") != std::string::npos;
  }));
  const auto before = std::chrono::steady_clock::now();
  type("t", paste);
  auto more = terminal_write(*state_, "t", std::string(1 << 20, 'x'));
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error(), kTerminalInputFull);
  EXPECT_EQ(terminal_resize(*state_, "t", 90, 30), true);
  // Answered while the shell still sleeps: nothing of the line's end yet.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
  EXPECT_EQ(testing::joined_data(recorded_.events(), kOutput, "t").find("GOT\r\n"),
            std::string::npos);

  ASSERT_TRUE(recorded_.wait_until([](const auto& events) {
    return testing::joined_data(events, kOutput, "t").find("GOT\r\n") != std::string::npos;
  }));
  EXPECT_TRUE(read_text(project_.path() / "got") == paste);
}

TEST_F(Terminals, ShellGetsTheUserEnvironmentAndOnlyItsTerminal) {
  test::ScopedEnv setting("ZENDRIK_API_BASE", "http://127.0.0.1:1");
  test::ScopedEnv vite("VITE_SUPPORT_URL", "x");
  test::ScopedEnv runtime("KAVORENT_RUNTIME_URL", "x");
  test::ScopedEnv client("YANDEX_CLIENT_ID", "id");
  test::ScopedEnv secret("YANDEX_CLIENT_SECRET", "secret");
  test::ScopedEnv scope("YANDEX_SCOPE", "s");
  test::ScopedEnv redirect("AUTH_REDIRECT_URI", "http://127.0.0.1:0/cb");
  test::ScopedEnv kept("LANG_KEPT_FOR_TEST", "kept");
  ASSERT_TRUE(open("t"));
  run("t", "env > env.txt; tty > tty.txt; ls -l /proc/$$/fd > fds.txt");

  std::map<std::string, std::string> env;
  std::istringstream lines(read_text(project_.path() / "env.txt"));
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) env[line.substr(0, equals)] = line.substr(equals + 1);
  }
  EXPECT_EQ(env["TERM"], "xterm-256color");
  EXPECT_EQ(env["COLORTERM"], "truecolor");
  EXPECT_EQ(env["HOME"], home_.path().string());
  EXPECT_FALSE(env["PATH"].empty());
  EXPECT_EQ(env["LANG_KEPT_FOR_TEST"], "kept");
  for (const auto& [name, value] : env) {
    EXPECT_FALSE(name.starts_with("ZENDRIK_") || name.starts_with("VITE_") ||
                 name.starts_with("KAVORENT_") || name.starts_with("YANDEX_") ||
                 name == "AUTH_REDIRECT_URI")
        << name;
  }

  std::string terminal = read_text(project_.path() / "tty.txt");
  ASSERT_TRUE(terminal.starts_with("/dev/pts/")) << terminal;
  terminal.pop_back();
  std::istringstream fds(read_text(project_.path() / "fds.txt"));
  int descriptors = 0;
  for (std::string line; std::getline(fds, line);) {
    const auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    ++descriptors;
    EXPECT_EQ(line.substr(arrow + 4), terminal) << line;
  }
  EXPECT_GE(descriptors, 3);
}

}  // namespace
}  // namespace zendrik::workbench

// The server-file command over a fake chooser: its title and start folder,
// and what the interface gets for a chosen path or a cancel.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/app_context.h"
#include "lib/dispatch_fixture.h"
#include "lib/json.h"
#include "lib/startup.h"
#include "mcp/commands.h"
#include "support/scoped_env.h"

namespace zendrik::mcp {
namespace {

namespace fs = std::filesystem;

// Runs mcp_choose_server_file through the command table once for each row of a table, with HOME
// and the user's answer set by the row. The app hands its dialogs out by reference, so the command
// meets the answer put there before the dispatch, and the title and folder it passed can be
// checked afterwards.
class RecordingDialogs final : public CancellingDialogs {
 public:
  std::optional<fs::path> answer;  // nothing: the user cancels
  std::vector<std::pair<std::string, fs::path>> shown;

  std::optional<fs::path> choose_file(std::string_view title, const fs::path& start) override {
    shown.emplace_back(std::string(title), start);
    return answer;
  }
};

// The app is its own event sink and drops events and exit requests.
class ChooserApp final : public AppHandle, private EventSink {
 public:
  StateRegistry& states() override { return states_; }
  EventSink& events() override { return *this; }
  void request_exit(int) override {}
  Dialogs& dialogs() override { return dialogs_; }
  RecordingDialogs dialogs_;

 private:
  void emit(std::string_view, const boost::json::value&) override {}
  StateRegistry states_;
};

TEST(McpServerFileChooser, OpensInHomeAndAnswersThePathOrEmpty) {
  auto built = build_command_table(builtin_catalogue_text(), register_commands);
  ASSERT_TRUE(built) << built.error();
  (*built)->set_main_thread(std::this_thread::get_id());
  struct Case {
    const char* what;
    std::optional<std::string> home;
    std::optional<fs::path> answer;
    std::string start;
    std::string answered;
  };
  // A path that is not UTF-8 still gives a valid JSON string: the byte \xff comes back as EF BF
  // BD, which is U+FFFD. A cancel answers with an empty string, not null, and an empty HOME counts
  // as an unset one: both start in ".".
  const Case cases[] = {
      {"a chosen file", "/home/u", fs::path("/opt/server"), "/home/u", "/opt/server"},
      {"invalid UTF-8", "/home/u", fs::path("/opt/\xff-server"), "/home/u",
       "/opt/\xEF\xBF\xBD-server"},
      {"a cancel", "/home/u", std::nullopt, "/home/u", ""},
      {"HOME empty", "", std::nullopt, ".", ""},
      {"HOME unset", std::nullopt, std::nullopt, ".", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zendrik::test::ScopedEnv home("HOME", c.home);
    // A new app for each row, so the count of one below covers this dispatch alone.
    ChooserApp app;
    app.dialogs_.answer = c.answer;
    Answer answer = test::dispatch_once(**built, app, "mcp_choose_server_file", "{}");
    ASSERT_TRUE(answer.ok) << to_json(answer.value);
    EXPECT_EQ(answer.value.as_string(), c.answered);
    ASSERT_EQ(app.dialogs_.shown.size(), 1u);
    EXPECT_EQ(app.dialogs_.shown[0].first, "Выберите файл MCP-сервера");
    EXPECT_EQ(app.dialogs_.shown[0].second, c.start);
  }
}

}  // namespace
}  // namespace zendrik::mcp

// The four open commands through the command table, with the desktop's
// default applications replaced by the opener recorder (tests/support).
// Handlers start on their own, so the recorder's order is not the calls'.
#include <fstream>
#include <list>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/dispatch_fixture.h"
#include "lib/headless_app.h"
#include "lib/json.h"
#include "lib/startup.h"
#include "opener/open_commands.h"
#include "support/opener_recorder.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zendrik::opener {
namespace {

// Keeps the home and data folders inside a temporary directory, so the commands do not touch the
// user's own. The recorder is installed by record() and not in SetUp, because the tests of
// failures run without it.
class OpenCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Built from the program's own catalogue text. A fatal failure in SetUp makes gtest skip the
    // test body, so call() does not run with an empty table_.
    auto built = build_command_table(builtin_catalogue_text(), register_open_commands);
    ASSERT_TRUE(built) << built.error();
    table_ = std::move(*built);
  }

  // Replaces the desktop's defaults with the recorder.
  test::OpenerRecorder& record() {
    // Call this before the first open command, since the recorder takes effect through environment
    // variables. They last until the fixture is destroyed.
    recorder_.emplace(dir_.path());
    for (const auto& [name, value] : recorder_->environment()) env_.emplace_back(name, value);
    return *recorder_;
  }

  Answer call(std::string_view name, std::string_view args) {
    return test::dispatch_once(*table_, app_, name, args);
  }

  // The order carries dependencies: home_ and data_ are built from dir_, and app_ from states_.
  // The variables are restored before the directory they point into goes away.
  test::TempDir dir_;
  test::ScopedEnv home_{"HOME", dir_.path().string()};
  test::ScopedEnv data_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
  // A list builds its elements in place and does not move them as it grows, so each variable is
  // restored once.
  std::list<test::ScopedEnv> env_;
  std::optional<test::OpenerRecorder> recorder_;
  StateRegistry states_;
  HeadlessApp app_{states_};
  std::unique_ptr<CommandTable> table_;
};

TEST_F(OpenCommands, LinksReachTheDefaultApplicationTrimmedAndWithoutAttachments) {
  auto& recorder = record();
  // The spaces around the address are removed, while the capitals in scheme and host reach the
  // handler unchanged.
  Answer a = call("desktop_link_open", R"({"url":" HTTPS://Example.com/a "})");
  ASSERT_TRUE(a.ok) << to_json(a.value);
  EXPECT_EQ(a.value, true);
  // The Attach parameter is dropped whatever its case, and the rest of the mail link still opens,
  // so a note cannot add a local file to a message.
  a = call("desktop_link_open", R"({"url":"mailto:a@b.c?subject=x&Attach=/etc/passwd"})");
  ASSERT_TRUE(a.ok) << to_json(a.value);
  EXPECT_THAT(recorder.wait_for(2), ::testing::UnorderedElementsAreArray(std::vector<std::string>{
                                        "HTTPS://Example.com/a", "mailto:a@b.c?subject=x"}));

  for (const char* refused : {"file:///etc/passwd", "example.com", ""}) {
    a = call("desktop_link_open", fmt::format(R"({{"url":"{}"}})", refused));
    EXPECT_FALSE(a.ok) << refused;
    EXPECT_EQ(a.value, "Only web and mail links open from notes") << refused;
  }
  EXPECT_EQ(recorder.received().size(), 2u);
}

TEST_F(OpenCommands, ExternalOpensOnlyTheMakersSite) {
  auto& recorder = record();
  const std::string site = "https://" + site_host();
  // Accepted are the bare site, a path below it, and the www host when a path follows.
  for (const std::string& url : {site, site + "/notes/1", "https://www." + site_host() + "/a"}) {
    const Answer a = call("desktop_external_open", to_json(boost::json::object{{"url", url}}));
    EXPECT_TRUE(a.ok) << url << " " << to_json(a.value);
  }
  // The match is strict: a trailing space is not trimmed as it is for links, plain http is
  // refused, and so is the www host without a path.
  for (const std::string& url : {site + " ", "http://" + site_host(), "https://www." + site_host(),
                                 std::string("https://other.example/")}) {
    const Answer a = call("desktop_external_open", to_json(boost::json::object{{"url", url}}));
    EXPECT_FALSE(a.ok) << url;
    EXPECT_EQ(a.value, "External URL is not allowed") << url;
  }
  EXPECT_THAT(recorder.wait_for(3),
              ::testing::UnorderedElementsAreArray(std::vector<std::string>{
                  site, site + "/notes/1", "https://www." + site_host() + "/a"}));
}

TEST_F(OpenCommands, FoldersAreCreatedOpenedAndAnswered) {
  auto& recorder = record();
  // The recorder's handler lives in XDG_DATA_HOME, which also holds the
  // application data folder.
  const auto data = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "com.zendrik.desktop";
  Answer a = call("desktop_logs_open", "{}");
  ASSERT_TRUE(a.ok) << to_json(a.value);
  EXPECT_EQ(a.value, boost::json::value((data / "logs").string()));
  EXPECT_TRUE(std::filesystem::is_directory(data / "logs"));
  // The logs folder lies inside this one, so the data folder already exists by the time of this
  // call.
  a = call("desktop_data_folder_open", "{}");
  ASSERT_TRUE(a.ok) << to_json(a.value);
  EXPECT_EQ(a.value, boost::json::value(data.string()));
  // Folders reach the handler as local paths (GIO's way with %u).
  EXPECT_THAT(recorder.wait_for(2), ::testing::UnorderedElementsAreArray(std::vector<std::string>{
                                        (data / "logs").string(), data.string()}));
}

TEST_F(OpenCommands, WithoutAHandlerTheOpenersTextAndTheFolderStays) {
  // Both lookup places point at an empty folder and record() is not called, so no default
  // application can be found.
  const auto empty = dir_.path() / "empty";
  std::filesystem::create_directories(empty);
  test::ScopedEnv config("XDG_CONFIG_HOME", empty.string());
  test::ScopedEnv dirs("XDG_DATA_DIRS", empty.string());
  const Answer a = call("desktop_logs_open", "{}");
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value, "No application is registered as handling this file");
  // The folder is made before the opener is asked, so it remains when opening fails.
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "data/com.zendrik.desktop/logs"));
}

TEST_F(OpenCommands, AFolderThatCannotBeMadeGivesTheSystemsText) {
  // A regular file stands where the data folder should be, so making a folder below it fails with
  // the system's "Not a directory". The temporary stream closes at the end of the statement,
  // before the command runs.
  std::ofstream(dir_.path() / "blocker") << "a file";
  test::ScopedEnv data("XDG_DATA_HOME", (dir_.path() / "blocker").string());
  const Answer a = call("desktop_logs_open", "{}");
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value, "Not a directory");
}

}  // namespace
}  // namespace zendrik::opener

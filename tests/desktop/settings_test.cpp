// The desktop settings report and launch at login, through the commands as
// the interface calls them, in a temporary HOME and XDG folders.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <boost/json.hpp>

#include "desktop/desktop_state.h"
#include "desktop/launch_at_login.h"
#include "desktop/settings_commands.h"
#include "lib/dispatch_fixture.h"
#include "lib/startup.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zendrik::desktop {
namespace {
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class DesktopSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    states_.manage(std::make_shared<DesktopState>());
    auto table = build_command_table(builtin_catalogue_text(), register_settings_commands);
    ASSERT_TRUE(table) << table.error();
    table_ = std::move(*table);
  }

  Answer call(std::string_view name, std::string_view args = "{}") {
    return test::dispatch_once(*table_, app_, name, args);
  }
  fs::path entry() const { return config_ / "autostart" / "Zendrik Desktop.desktop"; }

  test::TempDir home_;
  fs::path config_ = home_.path() / "config";
  test::ScopedEnv home_env_{"HOME", home_.path().string()};
  test::ScopedEnv config_env_{"XDG_CONFIG_HOME", config_.string()};
  test::ScopedEnv data_env_{"XDG_DATA_HOME", (home_.path() / "data").string()};
  test::ScopedEnv appimage_{"APPIMAGE", std::nullopt};
  StateRegistry states_;
  HeadlessApp app_{states_};
  std::unique_ptr<CommandTable> table_;
};

TEST_F(DesktopSettings, ReportHasFourKeysInOrder) {
  fs::create_directories(config_);
  const Answer a = call("desktop_settings_get");
  ASSERT_TRUE(a.ok) << a.value;
  const auto& settings = a.value.as_object();
  std::vector<std::string> keys;
  for (const auto& member : settings) keys.emplace_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"keepAwake", "launchAtLogin", "logsPath", "menuBar"}));
  EXPECT_EQ(settings.at("keepAwake"), false);
  EXPECT_EQ(settings.at("launchAtLogin"), false);
  EXPECT_EQ(settings.at("menuBar"), true);
  const fs::path logs = home_.path() / "data" / "com.zendrik.desktop" / "logs";
  EXPECT_EQ(settings.at("logsPath"), boost::json::value(logs.string()));
  EXPECT_FALSE(fs::exists(logs)) << "the log folder is named, not created";

  EXPECT_EQ(call("desktop_menu_bar_set", R"({"enabled":false})").value, false);
  EXPECT_EQ(call("desktop_launch_at_login_set", R"({"enabled":true})").value, true);
  const Answer b = call("desktop_settings_get");
  EXPECT_EQ(b.value.at("menuBar"), false);
  EXPECT_EQ(b.value.at("launchAtLogin"), true);
}

TEST_F(DesktopSettings, LogsPathReplacesBytesThatAreNotUtf8) {
  test::ScopedEnv data("XDG_DATA_HOME", (home_.path() / "d\xff").string());
  const Answer a = call("desktop_settings_get");
  ASSERT_TRUE(a.ok) << a.value;
  const fs::path replaced = home_.path() / "d\xEF\xBF\xBD" / "com.zendrik.desktop" / "logs";
  EXPECT_EQ(a.value.at("logsPath"), boost::json::value(replaced.string()));
}

TEST_F(DesktopSettings, LaunchAtLoginWritesAndRemovesTheEntry) {
  fs::create_directories(config_);
  Answer a = call("desktop_launch_at_login_set", R"({"enabled":true})");
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, true);
  EXPECT_TRUE(fs::is_directory(config_ / "autostart"));
  std::error_code ec;
  const std::string program = fs::read_symlink("/proc/self/exe", ec).string();
  EXPECT_EQ(read_file(entry()),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Zendrik Desktop\n"
            "Comment=Zendrik Desktopstartup script\nExec=" +
                program + " \nStartupNotify=false\nTerminal=false");

  for (int i = 0; i < 2; ++i) {
    a = call("desktop_launch_at_login_set", R"({"enabled":false})");
    EXPECT_TRUE(a.ok) << a.value;
    EXPECT_EQ(a.value, false);
  }
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(call("desktop_settings_get").value.at("launchAtLogin"), false);
}

TEST_F(DesktopSettings, AppImageIsTheProgramWhenSet) {
  fs::create_directories(config_);
  test::ScopedEnv appimage("APPIMAGE", "/opt/Zendrik Desktop.AppImage");
  ASSERT_TRUE(call("desktop_launch_at_login_set", R"({"enabled":true})").ok);
  EXPECT_NE(read_file(entry()).find("\nExec=\"/opt/Zendrik Desktop.AppImage\" \n"),
            std::string::npos)
      << read_file(entry());
}

TEST_F(DesktopSettings, FolderErrorsAreTheSystemsText) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* error;
  };
  const Case cases[] = {
      {"the config folder is a file", [&] { home_.write("config", "x"); }, "Not a directory"},
      {"the autostart folder is a file", [&] { home_.write("config/autostart", "x"); },
       "Not a directory"},
      {"only one folder level is created", [] {}, "No such file or directory"},
  };
  for (const auto& c : cases) {
    fs::remove_all(config_);
    c.prepare();
    const Answer a = call("desktop_launch_at_login_set", R"({"enabled":true})");
    EXPECT_FALSE(a.ok) << c.name;
    EXPECT_EQ(a.value, c.error) << c.name;
    EXPECT_EQ(call("desktop_settings_get").value.at("launchAtLogin"), false) << c.name;
  }
}

TEST(LaunchAtLogin, AutostartFolder) {
  test::TempDir home;
  test::ScopedEnv home_env("HOME", home.path().string());
  {
    test::ScopedEnv config("XDG_CONFIG_HOME", "/elsewhere/cfg");
    EXPECT_EQ(autostart_entry_path(), fs::path("/elsewhere/cfg/autostart/Zendrik Desktop.desktop"));
  }
  for (std::optional<std::string> relative :
       {std::optional<std::string>("cfg"), std::optional<std::string>(""),
        std::optional<std::string>()}) {
    test::ScopedEnv config("XDG_CONFIG_HOME", relative);
    EXPECT_EQ(autostart_dir(), home.path() / ".config" / "autostart");
  }
}

TEST(LaunchAtLogin, ExecQuotesOnlyWhenNeeded) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/opt/zendrik/zendrik-desktop", "Exec=/opt/zendrik/zendrik-desktop \n"},
      {"/opt/Zendrik App/zendrik-desktop", "Exec=\"/opt/Zendrik App/zendrik-desktop\" \n"},
      {"/opt/a$b/`c`/d\"e", "Exec=\"/opt/a\\\\$b/\\\\`c\\\\`/d\\\\\"e\" \n"},
      {"/opt/100%/z", "Exec=/opt/100%%/z \n"},
      {"/opt/z ", "Exec=\"/opt/z \" \n"},
  };
  for (const auto& [program, line] : cases) {
    const std::string text = autostart_entry(program);
    EXPECT_NE(text.find(line), std::string::npos) << program << "\n" << text;
  }
}

}  // namespace
}  // namespace zendrik::desktop

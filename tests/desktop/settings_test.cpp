// The desktop settings report and launch at login, through the commands as
// the interface calls them, in a temporary HOME and XDG folders.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <optional>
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

// Calls the desktop settings commands through a command table and checks both their answers and
// the files they leave behind. The fixture points HOME and the XDG folders into a temporary
// folder, so the autostart entry and the reported log path stay inside it. Tests switch launch at
// login, then read the entry, the folder modes or a fresh settings report. The last two tests call
// the path and entry functions directly, without commands. This helper returns a file's exact
// bytes, and empty text when it cannot be opened.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class DesktopSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    // The commands keep their state in this registry, so it has to be there before the first call.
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
  // Just a path: the folder is not created here, and tests that need it make it themselves. It is
  // built from home_, so it must stay below that member.
  fs::path config_ = home_.path() / "config";
  test::ScopedEnv home_env_{"HOME", home_.path().string()};
  test::ScopedEnv config_env_{"XDG_CONFIG_HOME", config_.string()};
  test::ScopedEnv data_env_{"XDG_DATA_HOME", (home_.path() / "data").string()};
  // Unset, so that the entry names the running test binary; one test sets it again.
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
  // Collected into a vector because the comparison covers the order too: a Boost.JSON object
  // iterates its members in the order they were inserted.
  std::vector<std::string> keys;
  for (const auto& member : settings) keys.emplace_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"keepAwake", "launchAtLogin", "logsPath", "menuBar"}));
  EXPECT_EQ(settings.at("keepAwake"), false);
  EXPECT_EQ(settings.at("launchAtLogin"), false);
  EXPECT_EQ(settings.at("menuBar"), true);
  const fs::path logs = home_.path() / "data" / "com.zendrik.desktop" / "logs";
  EXPECT_EQ(settings.at("logsPath"), boost::json::value(logs.string()));
  EXPECT_FALSE(fs::exists(logs)) << "the log folder is named, not created";

  // A setter answers with the new value. The second report then shows that both changes were kept
  // and not merely echoed.
  EXPECT_EQ(call("desktop_menu_bar_set", R"({"enabled":false})").value, false);
  EXPECT_EQ(call("desktop_launch_at_login_set", R"({"enabled":true})").value, true);
  const Answer b = call("desktop_settings_get");
  EXPECT_EQ(b.value.at("menuBar"), false);
  EXPECT_EQ(b.value.at("launchAtLogin"), true);
}

TEST_F(DesktopSettings, LogsPathReplacesBytesThatAreNotUtf8) {
  // The byte 0xFF can occur nowhere in UTF-8, yet a Linux folder name may hold it.
  test::ScopedEnv data("XDG_DATA_HOME", (home_.path() / "d\xff").string());
  const Answer a = call("desktop_settings_get");
  ASSERT_TRUE(a.ok) << a.value;
  // EF BF BD is the UTF-8 form of U+FFFD, the replacement character; the one bad byte becomes one
  // such character.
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
  // The link names the running test binary, which is the program expected in the entry while
  // APPIMAGE is unset.
  const std::string program = fs::read_symlink("/proc/self/exe", ec).string();
  // The whole file is compared, including the blank after the program and the missing newline at
  // the end. The program stands unquoted, so this needs a build folder whose path has no blank or
  // other character that calls for quotes.
  EXPECT_EQ(read_file(entry()),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Zendrik Desktop\n"
            "Comment=Zendrik Desktopstartup script\nExec=" +
                program + " \nStartupNotify=false\nTerminal=false");

  // The second pass finds no entry to remove and must still succeed.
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
  // The path holds a blank, so it is quoted; the blank that ends the line stays outside the
  // quotes.
  EXPECT_NE(read_file(entry()).find("\nExec=\"/opt/Zendrik Desktop.AppImage\" \n"),
            std::string::npos)
      << read_file(entry());
}

TEST_F(DesktopSettings, FolderErrorsAreTheSystemsText) {
  // prepare puts a plain file where a folder is needed, and config_home is the value of
  // XDG_CONFIG_HOME for that case.
  struct Case {
    const char* name;
    std::function<void()> prepare;
    fs::path config_home;
    const char* error;
  };
  const Case cases[] = {
      {"the config folder is a file", [&] { home_.write("config", "x"); }, config_,
       "Not a directory"},
      {"the autostart folder is a file", [&] { home_.write("config/autostart", "x"); }, config_,
       "Not a directory"},
      {"a parent of the config folder is a file", [&] { home_.write("x", "x"); },
       home_.path() / "x" / "cfg", "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier case may have left a file or a folder under these names; remove_all handles both,
    // and a missing path is no error.
    fs::remove_all(config_);
    fs::remove_all(home_.path() / "x");
    test::ScopedEnv config("XDG_CONFIG_HOME", c.config_home.string());
    c.prepare();
    const Answer a = call("desktop_launch_at_login_set", R"({"enabled":true})");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, c.error);
    // The report must still work with the broken folder and show the switch as off.
    EXPECT_EQ(call("desktop_settings_get").value.at("launchAtLogin"), false);
  }
}

// Sets the process's umask for the life of the object.
class ScopedUmask {
 public:
  // umask returns the mask it replaces, which is the one way to read it and is what the destructor
  // puts back. The mask belongs to the whole process, not to one thread.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  // A copy would restore the old mask a second time, possibly while another mask is meant to be in
  // force.
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// Keeps the permission, set-id and sticky bits and drops the file type, so the result compares
// directly with values such as 0755.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A brand-new account: the configuration folder (and anything above it)
// may not exist yet. What is missing is created, the configuration folder
// private; folders that exist keep their modes.
TEST_F(DesktopSettings, LaunchAtLoginCreatesTheMissingConfigFolders) {
  // Fixes the modes expected below: an ordinary folder asked for with 0777 becomes 0755, while a
  // private one with 0700 stays 0700.
  const ScopedUmask umask(022);
  const fs::path home = home_.path();
  // Without xdg_config_home the variable is unset and the entry goes below ~/.config. The config
  // field is where the entry must appear, whichever way the folder was chosen.
  struct Case {
    const char* name;
    std::optional<std::string> xdg_config_home;
    std::function<void()> prepare;
    fs::path config;
    std::vector<std::pair<fs::path, mode_t>> modes;  // after the call
  };
  const Case cases[] = {
      {"no ~/.config",
       std::nullopt,
       [] {},
       home / ".config",
       {{home, 0700}, {home / ".config", 0700}, {home / ".config" / "autostart", 0755}}},
      {"XDG_CONFIG_HOME names a missing nested path",
       (home / "a" / "b" / "cfg").string(),
       [] {},
       home / "a" / "b" / "cfg",
       {{home / "a", 0755},
        {home / "a" / "b", 0755},
        {home / "a" / "b" / "cfg", 0700},
        {home / "a" / "b" / "cfg" / "autostart", 0755}}},
      {"existing folders keep their modes",
       (home / "a" / "b" / "cfg").string(),
       [&] {
         fs::create_directories(home / "a" / "b" / "cfg");
         // fs::permissions sets the exact mode, untouched by the umask. The modes 0711 and 0775
         // differ from the 0755 and 0700 that new folders get, so a change to an existing folder
         // would show.
         fs::permissions(home / "a", fs::perms(0711));
         fs::permissions(home / "a" / "b" / "cfg", fs::perms(0775));
       },
       home / "a" / "b" / "cfg",
       {{home / "a", 0711},
        {home / "a" / "b", 0755},
        {home / "a" / "b" / "cfg", 0775},
        {home / "a" / "b" / "cfg" / "autostart", 0755}}},
      {"only the autostart folder is missing",
       std::nullopt,
       [&] {
         fs::create_directories(home / ".config");
         fs::permissions(home / ".config", fs::perms(0750));
       },
       home / ".config",
       {{home / ".config", 0750}, {home / ".config" / "autostart", 0755}}},
  };
  // Gives the home folder a known mode, which the first case checks again after the call.
  fs::permissions(home, fs::perms(0700));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both trees go before each case, so that a folder made by one case does not count as existing
    // in the next.
    fs::remove_all(home / ".config");
    fs::remove_all(home / "a");
    test::ScopedEnv config("XDG_CONFIG_HOME", c.xdg_config_home);
    c.prepare();
    const Answer a = call("desktop_launch_at_login_set", R"({"enabled":true})");
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_EQ(a.value, true);
    EXPECT_TRUE(fs::is_regular_file(c.config / "autostart" / "Zendrik Desktop.desktop"));
    EXPECT_EQ(call("desktop_settings_get").value.at("launchAtLogin"), true);
    for (const auto& [path, mode] : c.modes)
      EXPECT_EQ(mode_of(path), mode) << path << " is " << std::oct << mode_of(path);
  }
}

TEST(LaunchAtLogin, AutostartFolder) {
  test::TempDir home;
  test::ScopedEnv home_env("HOME", home.path().string());
  {
    test::ScopedEnv config("XDG_CONFIG_HOME", "/elsewhere/cfg");
    EXPECT_EQ(autostart_entry_path(), fs::path("/elsewhere/cfg/autostart/Zendrik Desktop.desktop"));
  }
  // A relative, an empty and an unset value lead to the same folder below HOME; only an absolute
  // path is taken as it is.
  for (std::optional<std::string> relative :
       {std::optional<std::string>("cfg"), std::optional<std::string>(""),
        std::optional<std::string>()}) {
    test::ScopedEnv config("XDG_CONFIG_HOME", relative);
    EXPECT_EQ(autostart_dir(), home.path() / ".config" / "autostart");
  }
}

TEST(LaunchAtLogin, ExecQuotesOnlyWhenNeeded) {
  // Quoting has two layers. In /opt/a$b the "$" calls for quotes and a backslash before it, and
  // that backslash is then doubled, so the file holds two backslashes before "$". A percent sign
  // is doubled but needs no quotes. A blank at the end of the path needs them, or it would merge
  // with the blank that ends the line.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/opt/zendrik/zendrik-desktop", "Exec=/opt/zendrik/zendrik-desktop \n"},
      {"/opt/Zendrik App/zendrik-desktop", "Exec=\"/opt/Zendrik App/zendrik-desktop\" \n"},
      {"/opt/a$b/`c`/d\"e", "Exec=\"/opt/a\\\\$b/\\\\`c\\\\`/d\\\\\"e\" \n"},
      {"/opt/100%/z", "Exec=/opt/100%%/z \n"},
      {"/opt/z ", "Exec=\"/opt/z \" \n"},
  };
  for (const auto& [program, line] : cases) {
    const std::string text = autostart_entry(program);
    // The searched text runs from "Exec=" to the newline, so anything extra after the program
    // would make the search fail.
    EXPECT_NE(text.find(line), std::string::npos) << program << "\n" << text;
  }
}

}  // namespace
}  // namespace zendrik::desktop

// Admission: the permission manifest's grants and the catalogue's callers.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "lib/catalogue.h"
#include "shell/admission.h"

namespace zendrik::shell {
namespace {

// Checks which callers may run which commands. admit() takes the manifest, the catalogue, a
// command name and a caller, and returns nothing when the command may go on or the refusal text
// when it may not, so EXPECT_FALSE on its result means admitted. Plug-in commands depend on the
// manifest's grants for the caller's window and page, while the program's own commands depend on
// the "callers" value of their catalogue entry. This constant is the main window on an app page,
// the baseline from which the other callers differ.
const Caller kMain{"main", "main", "app://localhost/index.html"};

TEST(Admission, TheManifestGrantsExactly117CommandsByPlugIn) {
  const auto& m = permission_manifest();
  EXPECT_EQ(m.granted.size(), 117u);
  // The counts add up to the 117 above. Granting or dropping a command means changing both its
  // plug-in's count and the total.
  const std::map<std::string, std::size_t> counts{
      {"app", 8},     {"event", 4},   {"image", 5},     {"menu", 22}, {"notification", 16},
      {"path", 8},    {"process", 2}, {"resources", 1}, {"shell", 3}, {"tray", 12},
      {"updater", 4}, {"webview", 4}, {"window", 28}};
  std::map<std::string, std::size_t> have;
  for (const auto& [plugin, names] : m.granted_by_plugin) have[plugin] = names.size();
  // Comparing whole maps also catches a plug-in that is missing or newly added, which a lookup by
  // known names would not.
  EXPECT_EQ(have, counts);
  ASSERT_EQ(m.shell_scope.size(), 3u);
  EXPECT_EQ(m.shell_scope[2].name, "gemini");
}

TEST(Admission, PlugInCommandsPassOnlyWhenGrantedToTheCaller) {
  const auto catalogue = parse_catalogue(builtin_catalogue_text());
  ASSERT_TRUE(catalogue);
  const auto& m = permission_manifest();
  struct Case {
    std::string_view name;
    Caller caller;
    bool admitted;
  };
  // Each caller changes the label, the page or both. The two editor pages on port 1420 differ only
  // in host name, and the one on 1421 only in port, so a pass or refusal can be traced to that
  // part.
  const Caller other_window{"other", "other", "app://localhost/index.html"};
  const Caller editor_remote{"design-editor", "design-editor", "http://127.0.0.1:1420/editor"};
  const Caller editor_localhost{"design-editor", "design-editor", "http://localhost:1420/"};
  const Caller editor_other_port{"design-editor", "design-editor", "http://127.0.0.1:1421/"};
  const Caller main_remote{"main", "main", "https://example.com/"};
  const Case cases[] = {
      {"plugin:window|is_maximized", kMain, true},
      {"plugin:app|version", kMain, true},
      {"plugin:window|set_size", kMain, false},
      {"plugin:window|close", kMain, false},
      {"plugin:opener|open_url", kMain, false},
      {"plugin:shell|open", kMain, false},
      {"plugin:app|version", other_window, false},
      {"plugin:app|version", editor_remote, true},
      {"plugin:app|version", editor_localhost, true},
      {"plugin:app|version", editor_other_port, false},
      {"plugin:app|version", main_remote, false},
  };
  for (const auto& c : cases) {
    const auto refused = admit(m, *catalogue, c.name, c.caller);
    EXPECT_EQ(!refused, c.admitted)
        << c.name << " from " << c.caller.window_label << " " << c.caller.top_level_url;
    // An admitted command has no text to check, and reading an empty optional would be undefined.
    if (refused) {
      EXPECT_EQ(*refused, fmt::format("Command {} not allowed by ACL", c.name));
    }
  }
}

TEST(Admission, OwnCommandsFollowTheirCallersColumn) {
  // A small catalogue of its own keeps this test independent of the built-in one; the two entries
  // differ in name and in "callers", "main" against "app".
  const auto catalogue = parse_catalogue(R"({"version":1,"commands":[
    {"name":"main_only_cmd","subsystem":1,"owner":"x","mode":"sync","params":[],"result":"null","error":"text","callers":"main"},
    {"name":"any_app_page","subsystem":1,"owner":"x","mode":"sync","params":[],"result":"null","error":"text","callers":"app"}]})");
  ASSERT_TRUE(catalogue) << catalogue.error();
  const auto& m = permission_manifest();
  // One caller has an app page but the wrong label, the other the right label but a page outside
  // the app. "main" refuses both, while "app" accepts the first whatever its label.
  const Caller second{"second", "second", "app://localhost/second.html"};
  const Caller remote_main{"main", "main", "http://127.0.0.1:8000/"};
  EXPECT_FALSE(admit(m, *catalogue, "main_only_cmd", kMain));
  EXPECT_EQ(admit(m, *catalogue, "main_only_cmd", second),
            "Command main_only_cmd not allowed by ACL");
  EXPECT_TRUE(admit(m, *catalogue, "main_only_cmd", remote_main));
  EXPECT_FALSE(admit(m, *catalogue, "any_app_page", second));
  EXPECT_TRUE(admit(m, *catalogue, "any_app_page", remote_main));
  // Unknown names go on, so the dispatcher answers "Command {} not found".
  EXPECT_FALSE(admit(m, *catalogue, "nope", second));
}

TEST(Admission, AppPagesAreThoseOfAppLocalhostOnly) {
  EXPECT_TRUE(is_app_page("app://localhost/index.html"));
  EXPECT_TRUE(is_app_page("app://localhost"));
  EXPECT_FALSE(is_app_page("app://localhost.evil/index.html"));
  EXPECT_FALSE(is_app_page("app://other/index.html"));
  EXPECT_FALSE(is_app_page("http://localhost/"));
}

}  // namespace
}  // namespace zendrik::shell

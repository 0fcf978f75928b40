// Which calls the command channel admits. Runs before the dispatcher:
// - "plugin:<plug-in>|<command>" names pass only when app-config/
//   permissions.json grants them to the caller's window and page;
// - the program's own commands pass by their catalogue `callers` column:
//   `main` ones only from the main window's app page, `app` ones from any
//   app page.
// The caller (window, web view, top-level URL) is what the shell knows of
// the calling web view, never what page script says.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_context.h"
#include "lib/catalogue.h"

namespace zendrik::shell {

inline constexpr std::string_view kAppOrigin = "app://localhost";
inline constexpr std::string_view kMainLabel = "main";

struct ShellScopeEntry {
  std::string name;  // what the page asks for
  std::string cmd;   // what is run
};

struct PermissionManifest {
  std::vector<std::string> windows;          // window labels every grant allows
  std::vector<std::string> remote_patterns;  // remote page URL patterns ("…/*")
  std::map<std::string, std::vector<std::string>> granted_by_plugin;
  std::set<std::string, std::less<>> granted;  // full "plugin:…|…" names
  std::vector<ShellScopeEntry> shell_scope;
};

// The manifest compiled in from app-config/permissions.json.
const PermissionManifest& permission_manifest();
PermissionManifest parse_permission_manifest(std::string_view json_text);

bool is_plugin_command(std::string_view name);

// A page of the app itself: app://localhost/… (and, in builds with the
// development server option, that server's pages).
bool is_app_page(std::string_view url);

// The content rule list (WebKit's content-blocker JSON) that blocks every
// document load of an app view's top frame except those of app pages and
// about: pages. The web process applies it before the load's request is
// sent; loads of frames inside the page are not affected.
std::string top_frame_rule_list();

// "Command {} not allowed by ACL".
std::string not_allowed_text(std::string_view name);

// Nothing when the call may go on (to the plug-in or the dispatcher, which
// answers unknown names with "Command {} not found"); else the rejection.
std::optional<std::string> admit(const PermissionManifest& manifest, const Catalogue& catalogue,
                                 std::string_view name, const Caller& caller);

}  // namespace zendrik::shell

/*
 * Decides whether a named call from a web view may go on, and builds the content rules that keep a
 * view's top frame on app pages. admit() is the entry: "plugin:" names are checked against the
 * parsed manifest, other names against the catalogue row's caller scope. Both paths judge the page
 * through is_app_page(), and the rule list is built from the same origins, so an origin added to
 * one must be added to the other.
 */
#include "shell/admission.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>
#include <boost/json.hpp>

#include "lib/json.h"
#include "shell/app_config.h"

namespace zendrik::shell {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// "…/*" matches every URL that begins with what stands before the "*"; any
// other pattern matches only itself.
bool url_matches(std::string_view pattern, std::string_view url) {
  if (pattern.ends_with('*')) return url.starts_with(pattern.substr(0, pattern.size() - 1));
  return url == pattern;
}

bool page_of_origin(std::string_view url, std::string_view origin) {
  return url.starts_with(origin) && (url.size() == origin.size() || url[origin.size()] == '/');
}

// Window and page must both match. An app page needs no remote pattern, but its window label must
// still be listed, so an empty `windows` list matches no caller.
bool grant_matches(const PermissionManifest& m, const Caller& caller) {
  const bool window_ok =
      std::find(m.windows.begin(), m.windows.end(), caller.window_label) != m.windows.end();
  if (!window_ok) return false;
  if (is_app_page(caller.top_level_url)) return true;
  return std::any_of(m.remote_patterns.begin(), m.remote_patterns.end(),
                     [&](const std::string& p) { return url_matches(p, caller.top_level_url); });
}

}  // namespace

// Text that is not a JSON object gives an empty manifest rather than an error;
// permission_manifest() turns a manifest without grants into an abort. A missing or mistyped list
// is read as empty, and list items that are not strings are skipped.
PermissionManifest parse_permission_manifest(std::string_view json_text) {
  PermissionManifest m;
  auto parsed = parse_json(json_text);
  if (!parsed || !parsed->is_object()) return m;
  const auto& o = parsed->get_object();
  auto strings = [](const boost::json::value* v) {
    std::vector<std::string> out;
    if (v && v->is_array())
      for (const auto& s : v->get_array())
        if (s.is_string()) out.emplace_back(s.get_string());
    return out;
  };
  m.windows = strings(o.if_contains("windows"));
  m.remote_patterns = strings(o.if_contains("remote"));
  if (const auto* g = o.if_contains("granted"); g && g->is_object()) {
    // Each grant is stored twice: {"app": ["version"]} adds "plugin:app|version" to the set that
    // admit() searches, and "version" under "app" in the map. The loop has to finish before `list`
    // is moved into the map.
    for (const auto& [plugin, names] : g->get_object()) {
      auto list = strings(&names);
      for (const auto& n : list)
        m.granted.insert(fmt::format("plugin:{}|{}", std::string_view(plugin), n));
      m.granted_by_plugin.emplace(std::string(plugin), std::move(list));
    }
  }
  if (const auto* s = o.if_contains("shellScope"); s && s->is_array())
    for (const auto& e : s->get_array())
      if (e.is_object())
        m.shell_scope.push_back(
            {e.get_object().contains("name") ? std::string(e.at("name").as_string()) : "",
             e.get_object().contains("cmd") ? std::string(e.at("cmd").as_string()) : ""});
  return m;
}

const PermissionManifest& permission_manifest() {
  static const PermissionManifest manifest = [] {
    auto m = parse_permission_manifest(permissions_json());
    if (m.granted.empty()) {
      std::fputs("zendrik-desktop: the compiled-in permission manifest is invalid\n", stderr);
      std::abort();
    }
    return m;
  }();
  return manifest;
}

bool is_plugin_command(std::string_view name) {
  return name.starts_with(kPluginPrefix);
}

bool is_app_page(std::string_view url) {
  if (page_of_origin(url, kAppOrigin)) return true;
#ifdef ZENDRIK_DEV_SERVER
  if (page_of_origin(url, app_config().dev_server_url)) return true;
#endif
  return false;
}

namespace {

// `text` as a content-rule pattern that matches it literally.
std::string literal_pattern(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view(".*+?()[]^$\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

boost::json::object top_frame_documents(std::string_view url_filter) {
  return {{"url-filter", url_filter},
          {"resource-type", boost::json::array{"document"}},
          {"load-context", boost::json::array{"top-frame"}}};
}

}  // namespace

// Order matters: the first rule blocks every top-frame document, and each later
// "ignore-previous-rules" entry lifts that block for one pattern. Were the block last, nothing
// could lift it.
std::string top_frame_rule_list() {
  boost::json::array rules;
  rules.push_back({{"trigger", top_frame_documents(".*")}, {"action", {{"type", "block"}}}});
  std::vector<std::string> allowed{"^about:"};
  auto allow_origin = [&](std::string_view origin) {
    // Two patterns per origin, the bare origin and the origin followed by "/", accept the same
    // URLs as page_of_origin().
    allowed.push_back("^" + literal_pattern(origin) + "$");
    allowed.push_back("^" + literal_pattern(origin) + "/");
  };
  allow_origin(kAppOrigin);
#ifdef ZENDRIK_DEV_SERVER
  allow_origin(app_config().dev_server_url);
#endif
  for (const auto& pattern : allowed)
    rules.push_back({{"trigger", top_frame_documents(pattern)},
                     {"action", {{"type", "ignore-previous-rules"}}}});
  return to_json(rules);
}

std::string not_allowed_text(std::string_view name) {
  return fmt::format("Command {} not allowed by ACL", name);
}

std::optional<std::string> admit(const PermissionManifest& manifest, const Catalogue& catalogue,
                                 std::string_view name, const Caller& caller) {
  if (is_plugin_command(name)) {
    // The full name is looked up as it came, prefix included; a granted name is still refused when
    // the window or page does not match.
    if (!manifest.granted.contains(name) || !grant_matches(manifest, caller))
      return not_allowed_text(name);
    return std::nullopt;
  }
  const CatalogueRow* row = catalogue.find(name);
  // An unknown name passes here so that the dispatcher can answer it as not found.
  if (!row) return std::nullopt;
  const bool app_page = is_app_page(caller.top_level_url);
  const bool main_page =
      app_page && caller.window_label == kMainLabel && caller.webview_label == kMainLabel;
  // A `Main` row needs both labels to be "main" on an app page; any other scope needs just an app
  // page.
  if (row->callers == CallerScope::Main ? !main_page : !app_page) return not_allowed_text(name);
  return std::nullopt;
}

}  // namespace zendrik::shell

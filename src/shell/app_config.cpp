/*
 * Turns the compiled-in JSON texts into typed settings that are parsed on first use and kept for
 * the life of the process. app_config() and page_policy() each hold their result in a
 * function-local static, so the first call pays for the parse and concurrent first calls wait for
 * it. A text that is no JSON object, a missing window record or an empty default policy ends the
 * program; other absent fields take quiet defaults.
 */
#include "shell/app_config.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include <boost/json.hpp>

#include "lib/json.h"

namespace zendrik::shell {
namespace {

// Never returns, so callers may use the checked value right after the test. The length is passed
// along because a string_view need not end in a null character.
[[noreturn]] void bad_config(std::string_view what) {
  std::fprintf(stderr, "zendrik-desktop: the compiled-in configuration is invalid: %.*s\n",
               static_cast<int>(what.size()), what.data());
  std::abort();
}

boost::json::object parse_object(std::string_view text, std::string_view name) {
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) bad_config(name);
  return std::move(parsed->as_object());
}

std::string text_of(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}
// Gives 0 for a missing key and for a number that JSON holds as a double, such as 800.0.
int int_of(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_int64() ? static_cast<int>(v->get_int64()) : 0;
}
bool bool_of(const boost::json::object& o, std::string_view key, bool fallback) {
  const auto* v = o.if_contains(key);
  return v && v->is_bool() ? v->get_bool() : fallback;
}

AppConfig load() {
  const auto o = parse_object(app_config_json(), "app.json");
  AppConfig c;
  c.product_name = text_of(o, "productName");
  c.version = text_of(o, "version");
  c.identifier = text_of(o, "identifier");
  c.short_name = text_of(o, "shortName");
  c.site_origin = text_of(o, "siteOrigin");
  c.dev_server_url = text_of(o, "devServerUrl");
  const auto* w = o.if_contains("window");
  if (!w || !w->is_object()) bad_config("app.json: window");
  const auto& win = w->get_object();
  // Filled by position: these values must stay in the order in which WindowRecord declares its
  // fields.
  c.main_window =
      WindowRecord{text_of(win, "label"),           text_of(win, "url"),
                   text_of(win, "title"),           int_of(win, "width"),
                   int_of(win, "height"),           int_of(win, "minWidth"),
                   int_of(win, "minHeight"),        bool_of(win, "center", false),
                   bool_of(win, "resizable", true), bool_of(win, "decorations", true),
                   bool_of(win, "visible", false),  bool_of(win, "dragDropEnabled", false)};
  return c;
}

struct Policies {
  std::string fallback;
  std::map<std::string, std::string, std::less<>> pages;
};

Policies load_policies() {
  const auto o = parse_object(csp_json(), "csp.json");
  Policies p;
  p.fallback = text_of(o, "default");
  if (const auto* pages = o.if_contains("pages"); pages && pages->is_object())
    for (const auto& [path, policy] : pages->get_object())
      if (policy.is_string()) p.pages.emplace(std::string(path), std::string(policy.get_string()));
  // page_policy() falls back to this text for every path without an entry of its own, so it must
  // not be empty.
  if (p.fallback.empty()) bad_config("csp.json: default");
  return p;
}

}  // namespace

const AppConfig& app_config() {
  static const AppConfig config = load();
  return config;
}

// The path is matched exactly. The returned view points into the static table and stays valid
// until the program exits.
std::string_view page_policy(std::string_view path) {
  static const Policies policies = load_policies();
  const auto it = policies.pages.find(path);
  return it != policies.pages.end() ? std::string_view(it->second)
                                    : std::string_view(policies.fallback);
}

}  // namespace zendrik::shell

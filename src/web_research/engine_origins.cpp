/*
 * Builds the set of engine origins by laying each accepted setting over its built-in default, and
 * decides whether a host belongs to DuckDuckGo under that set. Nothing is cached, so the caller
 * passes the origins it works with to the host check.
 */
#include "web_research/engine_origins.h"

#include "auth/site.h"
#include "http/url.h"
#include "platform/env.h"
#include "platform/text.h"

#include <fmt/format.h>

#include <cstdio>

namespace zendrik::web_research {
namespace {

// Writes to the origin only after the value has been accepted; an unset or refused setting leaves
// the default in place.
void apply_setting(std::string_view setting, std::string& origin) {
  auto value = platform::env_value(setting);
  if (!value) return;
  std::string usable = auth::usable_site_origin(*value);
  if (usable.empty()) {
    fmt::print(stderr, "zendrik: {} is not an http(s) origin and is ignored: {}\n", setting,
               *value);
    return;
  }
  origin = std::move(usable);
}

std::string host_of(std::string_view origin) {
  auto parsed = http::parse_url(origin);
  return parsed ? http::rule_host(*parsed) : std::string();
}

}  // namespace

EngineOrigins engine_origins() {
  EngineOrigins origins;
  apply_setting(kDuckDuckGoHtmlSetting, origins.duckduckgo_html);
  apply_setting(kDuckDuckGoLiteSetting, origins.duckduckgo_lite);
  apply_setting(kBingSetting, origins.bing);
  apply_setting(kGoogleSetting, origins.google);
  return origins;
}

bool is_duckduckgo_host(std::string_view host, const EngineOrigins& origins) {
  // Without this an empty host would equal the empty text host_of gives for an origin that does
  // not parse.
  if (host.empty()) return false;
  // The public hosts by their text as it stands; the configured ones as
  // host names, letter case ignored.
  if (host.ends_with("duckduckgo.com")) return true;
  std::string name = platform::ascii_lower(host);
  return name == host_of(origins.duckduckgo_html) || name == host_of(origins.duckduckgo_lite);
}

}  // namespace zendrik::web_research

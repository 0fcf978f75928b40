// Where the search engines are reached: each engine's origin is a setting a
// user (or a test with the engines' stand-in) can replace.
#pragma once

#include <string>
#include <string_view>

namespace zendrik::web_research {

inline constexpr std::string_view kDuckDuckGoHtmlSetting = "ZENDRIK_SEARCH_DUCKDUCKGO_HTML";
inline constexpr std::string_view kDuckDuckGoLiteSetting = "ZENDRIK_SEARCH_DUCKDUCKGO_LITE";
inline constexpr std::string_view kBingSetting = "ZENDRIK_SEARCH_BING";
inline constexpr std::string_view kGoogleSetting = "ZENDRIK_SEARCH_GOOGLE";

// Scheme, host and optional port, without a trailing "/".
struct EngineOrigins {
  std::string duckduckgo_html = "https://html.duckduckgo.com";
  std::string duckduckgo_lite = "https://lite.duckduckgo.com";
  std::string bing = "https://www.bing.com";
  std::string google = "https://www.google.com";
};

// The four settings, read afresh. A value that is not an http(s) origin
// (a path, query or user name) is ignored with a line on stderr and the
// engine keeps its public origin.
EngineOrigins engine_origins();

// DuckDuckGo's hosts share one pacing and are asked by form POST: any host
// ending in "duckduckgo.com", and the hosts the two DuckDuckGo origins name.
bool is_duckduckgo_host(std::string_view host, const EngineOrigins& origins);

}  // namespace zendrik::web_research

// The one fetch routine for search engines' result pages: back-off and
// per-engine pacing shared by every search of the process, the language
// headers, DuckDuckGo's form posts, the size cap and the detection of
// access checks.
#pragma once

#include "http/headers.h"
#include "public_http/public_http.h"
#include "web_research/engine_origins.h"
#include "web_research/state.h"

#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zendrik::web_research {

inline constexpr std::string_view kStateUnavailableText = "search state unavailable";
inline constexpr std::string_view kBackingOffText =
    "поисковик временно ограничил запросы; используется резерв";
inline constexpr std::string_view kPageTooLargeText = "слишком большой ответ поисковика";
inline constexpr std::string_view kAccessCheckText = "поисковик запросил проверку доступа";

inline constexpr std::chrono::milliseconds kEngineBudget{8000};
inline constexpr std::chrono::seconds kPacingGap{1};
inline constexpr std::size_t kMaxPageBytes = 5 * 1024 * 1024;
// The registrable domain of DuckDuckGo: its hosts pace together.
inline constexpr std::string_view kDuckDuckGoDomain = "duckduckgo.com";

// What goes to an engine; the fetcher may change the URL as redirects go.
struct EngineRequest {
  boost::urls::url url;
  std::string method;
  http::Headers headers;
  std::optional<std::string> body;
  std::chrono::milliseconds budget{0};
};

// What came back: the final status and headers, and the body up to one byte
// more than kMaxPageBytes.
struct EngineReply {
  int status = 0;
  http::Headers headers;
  std::string body;
};

using EngineFetcher = std::function<std::expected<EngineReply, std::string>(
    EngineRequest& request, const public_http::Guard& guard)>;

// The guarded request within the request's budget, the body read up to
// kMaxPageBytes + 1 bytes.
[[nodiscard]] std::expected<EngineReply, std::string> fetch_engine_page(
    EngineRequest& request, const public_http::Guard& guard);

struct EngineTransport {
  EngineFetcher fetch = fetch_engine_page;
  // The engines' origins: the hosts of the DuckDuckGo ones are treated like
  // the hosts ending in "duckduckgo.com" (paced together, asked by form post).
  EngineOrigins origins;
};

// True when the page text carries an engine's access check (a captcha, a
// bot wall): then it holds no results, whatever its status.
bool has_block_marker(std::string_view text);

// The key requests to this host are paced by: DuckDuckGo's domain for all of
// its hosts, else the host itself.
std::string pacing_key(std::string_view host, const EngineOrigins& origins = {});

// The seconds a Retry-After value asks for: digits only, 0 read as 1, at
// most 300; 60 when the value is absent or anything else (a date, a sign,
// an overflow).
std::uint64_t retry_after_seconds(std::optional<std::string_view> value);

// Fetches one result page and gives its decoded text, or the reason it
// cannot: the host backing off, the request's own error, an oversized page,
// an access check (the host then backs off), or a status other than 200.
// Sleeps the calling thread when the engine was asked less than a second ago.
[[nodiscard]] std::expected<std::string, std::string> search_html(
    WebResearchState& state, boost::urls::url_view url, const public_http::Guard& guard = {},
    const EngineTransport& transport = {});

}  // namespace zendrik::web_research

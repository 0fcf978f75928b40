/*
 * Turns one engine URL into decoded page text, or a reason why not. A host that is backing off is
 * refused first, so it uses up no pacing slot; then the call waits its turn, sends the request
 * through the transport's fetcher, and checks the reply for size, access check and status, in that
 * order. Both tables live in the shared WebResearchState: an access check met at the end of one
 * call makes later calls for that host fail at the start until the wait runs out.
 */
#include "web_research/search_html.h"

#include "http/status.h"
#include "platform/text.h"
#include "web_content/decode.h"
#include "web_research/header_text.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace zendrik::web_research {
namespace {

// Texts that only an engine's access check (a captcha, a bot wall) carries;
// found anywhere in a page, whatever its status, they mean no results.
constexpr std::array<std::string_view, 4> kBlockMarkers = {
    "anomaly.js", "anomaly-modal", "b_captcha", "/cdn-cgi/challenge-platform/"};

constexpr std::string_view kRussianLanguages = "ru-RU,ru;q=0.9,en;q=0.7";
constexpr std::string_view kEnglishLanguages = "en-US,en;q=0.9";

// The language the request is for: Russian when the first "kl" or "mkt"
// parameter (DuckDuckGo's region, Bing's market) starts with "ru".
bool asks_russian(boost::urls::url_view url) {
  for (const auto& param : url.params()) {
    // The first of these parameters decides alone: "kl=us-en&mkt=ru-RU" is not Russian, and
    // neither is a first "kl" without a value. The match is case-sensitive.
    if (param.key != "kl" && param.key != "mkt") continue;
    return param.has_value && param.value.size() >= 2 && param.value.starts_with("ru");
  }
  return false;
}

// Waits for the key's turn: the slot is reserved under the lock, so
// concurrent requests are spread a second apart; the sleep is outside it.
[[nodiscard]] std::expected<void, std::string> wait_for_turn(WebResearchState& state,
                                                             const std::string& key) {
  const auto wait = state.pacing.with([&](auto& pacing) {
    const SteadyInstant now = state.now();
    const auto found = pacing.find(key);
    // The table holds the next free start, not the last one used. Three calls with one key at
    // instant t start at t, t+1 s and t+2 s, leaving t+3 s stored; after a quiet spell the stored
    // instant is past and max picks now, so no wait builds up.
    const SteadyInstant start = found == pacing.end() ? now : std::max(now, found->second);
    pacing[key] = start + kPacingGap;
    return start - now;
  });
  if (!wait) return std::unexpected(std::string(kStateUnavailableText));
  if (*wait > SteadyInstant::duration::zero()) state.sleep_for(*wait);
  return {};
}

}  // namespace

bool has_block_marker(std::string_view text) {
  return std::ranges::any_of(kBlockMarkers, [&](std::string_view marker) {
    return text.find(marker) != std::string_view::npos;
  });
}

std::string pacing_key(std::string_view host, const EngineOrigins& origins) {
  return std::string(is_duckduckgo_host(host, origins) ? kDuckDuckGoDomain : host);
}

std::uint64_t retry_after_seconds(std::optional<std::string_view> value) {
  constexpr std::uint64_t kAbsent = 60;
  if (!value || value->empty() || !is_visible_ascii(*value, false)) return kAbsent;
  if (!std::ranges::all_of(*value, [](char c) { return c >= '0' && c <= '9'; })) return kAbsent;
  std::uint64_t seconds = 0;
  const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), seconds);
  // A number too big for 64 bits ends here and gives 60, while one that fits is clamped: "900"
  // gives 300 and "0" gives 1.
  if (error != std::errc{} || end != value->data() + value->size()) return kAbsent;
  return std::clamp<std::uint64_t>(seconds, 1, 300);
}

[[nodiscard]] std::expected<EngineReply, std::string> fetch_engine_page(
    EngineRequest& request, const public_http::Guard& guard) {
  auto response = public_http::request_with_budget(request.url, request.method, request.headers,
                                                   request.body, request.budget, guard);
  if (!response) return std::unexpected(std::move(response.error().text));
  EngineReply reply;
  reply.status = response->status();
  reply.headers = response->headers();
  // Dropping the response ends the transfer: nothing past the cap is read.
  auto body = response->read_up_to(kMaxPageBytes + 1);
  if (!body) return std::unexpected(std::move(body.error().text));
  reply.body = std::move(*body);
  return reply;
}

[[nodiscard]] std::expected<std::string, std::string> search_html(
    WebResearchState& state, boost::urls::url_view url, const public_http::Guard& guard,
    const EngineTransport& transport) {
  const std::string host = url.has_authority() ? std::string(url.host()) : std::string();

  const auto backing_off = state.backing_off(host);
  if (!backing_off) return std::unexpected(std::string(kStateUnavailableText));
  if (*backing_off) return std::unexpected(std::string(kBackingOffText));

  if (auto turn = wait_for_turn(state, pacing_key(host, transport.origins)); !turn) {
    return std::unexpected(std::move(turn.error()));
  }

  EngineRequest request;
  request.url = boost::urls::url(url);
  request.method = "GET";
  request.budget = kEngineBudget;
  request.headers.emplace_back("Accept-Language",
                               asks_russian(url) ? kRussianLanguages : kEnglishLanguages);
  if (is_duckduckgo_host(host, transport.origins)) {
    // DuckDuckGo answers form posts: the query moves, as encoded, to the body.
    request.method = "POST";
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    // The body is taken from the caller's url, which stays untouched; only the request's copy
    // loses its query, so the terms are not sent twice.
    request.body = std::string(url.encoded_query());
    request.url.remove_query();
  }

  auto reply = transport.fetch(request, guard);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // The fetcher reads one byte past the cap so that this test can tell a full page from a cut one:
  // 5242880 bytes pass, 5242881 are refused.
  if (reply->body.size() > kMaxPageBytes) return std::unexpected(std::string(kPageTooLargeText));

  std::string text = web_content::decode(
      reply->body, platform::ascii_lower(header_field(reply->headers, "Content-Type")));

  // This comes before the plain status test because a check page may arrive with status 200, or
  // with a 403 that would otherwise be reported as a mere HTTP error and start no back-off.
  // Without a usable Retry-After the host rests for 60 s.
  if (has_block_marker(text) || reply->status == 429 || reply->status == 503) {
    const auto wait =
        std::chrono::seconds(retry_after_seconds(http::find_header(reply->headers, "Retry-After")));
    state.back_off(host, wait);
    return std::unexpected(std::string(kAccessCheckText));
  }
  if (reply->status != 200) {
    return std::unexpected("поисковик вернул HTTP " +
                           http::status_display(static_cast<unsigned>(reply->status)));
  }
  return text;
}

}  // namespace zendrik::web_research

// The web fetch tool: arguments checked, the browser's cached page first,
// then the HTTP read, and the browser worker for what that read cannot make
// readable.
#include "web_research/web_fetch.h"

#include "agent_kernel/gate.h"
#include "platform/sha256.h"
#include "web_research/browser_search.h"
#include "web_research/fetch_steps.h"
#include "web_research/page_cache.h"

#include <algorithm>
#include <memory>

namespace zendrik::web_research {

namespace json = boost::json;

namespace {

// A size asked for outside the two bounds below is pulled to the nearer one, not refused: 500
// becomes 1000, 100000 becomes 40000.
constexpr std::size_t kDefaultWindow = 12'000;
constexpr std::size_t kMinWindow = 1'000;
constexpr std::size_t kMaxWindow = 40'000;

// Tests the shape only: exactly 64 hex digits, the length of a SHA-256 digest written in hex, in
// either letter case.
bool is_fingerprint(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// The worker's page, fingerprinted over its text, stored under the browser
// key when the worker marked it readable, and windowed.
[[nodiscard]] std::expected<json::object, std::string> browser_page(
    PageCache& cache, json::value result, std::string key, std::size_t window, std::size_t offset,
    const std::optional<std::string>& fingerprint) {
  // A worker result that is no object becomes an empty page, and a missing or non-string text is
  // hashed as empty.
  json::object page = result.is_object() ? std::move(result.get_object()) : json::object{};
  std::string_view text;
  if (const auto* value = page.if_contains("text"); value && value->is_string())
    text = value->get_string();
  // text is a view into page's own string. The right side of an assignment is evaluated first, so
  // the hash is done before the new key can make the object move its storage; text must not be
  // used after this.
  page["fingerprint"] = platform::sha256_hex(text);
  auto shared = std::make_shared<const json::object>(std::move(page));
  cache.put(std::move(key), shared);
  return fragment(*shared, window, offset, fingerprint, false);
}

bool is_pdf_answer(const json::object& page) {
  const auto* format = page.if_contains("format");
  return format && format->is_string() && format->get_string() == "pdf";
}

}  // namespace

[[nodiscard]] std::expected<json::object, std::string> web_fetch_native(PageCache& cache,
                                                                        WebResearchState& state,
                                                                        AppHandle* app,
                                                                        const FetchRequest& request,
                                                                        const FetchSetup& setup) {
  const std::optional<std::string_view> browser =
      request.browser ? std::optional<std::string_view>(*request.browser) : std::nullopt;
  if (auto valid = validate_browser(browser); !valid) return std::unexpected(valid.error());
  auto checked = public_http::check_public_target(request.url, setup.guard);
  if (!checked) return std::unexpected(std::move(checked.error()));
  // From here on the checked address is used, for the cache key and for both reads, and not the
  // caller's spelling.
  const std::string& target = checked->url;
  // An offset equal to kMaxBodyBytes still passes. A bad offset and a malformed fingerprint get
  // the same error text.
  if ((request.offset && *request.offset > kMaxBodyBytes) ||
      (request.fingerprint && !is_fingerprint(*request.fingerprint)))
    return std::unexpected(std::string(fetch_text::kBadOffset));

  const std::size_t window =
      std::clamp<std::uint64_t>(request.max_chars.value_or(kDefaultWindow), kMinWindow, kMaxWindow);
  const std::size_t offset = request.offset.value_or(0);
  const bool plain_http = browser == "http";
  const bool automatic = !browser || browser == "auto";
  // No browser and "auto" share one key, while a named browser has its own, so their pages are
  // kept apart.
  std::string browser_key = "browser:" + std::string(browser.value_or("auto")) + ":" + target;

  if (!plain_http) {
    if (auto stored = cache.get(browser_key))
      return fragment(*stored, window, offset, request.fingerprint, true);
  }
  // Read even when a browser was named, because the answer shows whether the target is a PDF. A
  // failure is not returned yet: the browser may still get the page.
  auto http_page = web_fetch_http(cache, target, window, offset, request.fingerprint, setup.guard);
  if (plain_http) return http_page;
  // A PDF is handed on as bytes, never read by a browser.
  if (http_page && (is_pdf_answer(*http_page) || (automatic && is_readable_page(*http_page))))
    return http_page;

  auto read = external_browser::read(state, app, target, browser, setup.worker);
  if (read)
    return browser_page(cache, std::move(*read), std::move(browser_key), window, offset,
                        request.fingerprint);
  // A caller who named a browser gets that browser's error, even if the HTTP read brought a page.
  if (!automatic) return std::unexpected(std::move(read.error()));
  // With both reads failed the HTTP error is the answer; otherwise the HTTP page goes out with the
  // browser's error noted in it.
  if (!http_page) return http_page;
  (*http_page)["browserFallback"] =
      json::object{{"status", "unavailable"}, {"reason", read.error()}};
  return http_page;
}

[[nodiscard]] std::expected<json::object, std::string> web_fetch(AppHandle& app,
                                                                 const Caller& caller,
                                                                 const FetchRequest& request) {
  if (auto admitted = agent_kernel::authorize(caller); !admitted)
    return std::unexpected(std::move(admitted.error()));
  const auto cache = app.states().get<PageCache>();
  const auto state = app.states().get<WebResearchState>();
  if (!cache || !state) return std::unexpected(std::string(fetch_text::kUnavailable));
  return web_fetch_native(*cache, *state, &app, request);
}

}  // namespace zendrik::web_research

// The fetch tool's HTTP read: one guarded GET of at most 3 MiB, the page
// built from it, stored under its URL and windowed.
#include "http/headers.h"
#include "http/url.h"
#include "platform/sha256.h"
#include "platform/text.h"
#include "web_content/decode.h"
#include "web_content/extract.h"
#include "web_research/fetch_steps.h"
#include "web_research/header_text.h"

#include <boost/json/array.hpp>

#include <charconv>
#include <chrono>
#include <memory>

namespace zendrik::web_research {

namespace json = boost::json;

namespace {

using namespace std::chrono_literals;

// The whole exchange, redirects and body included.
constexpr auto kFetchBudget = 25s;

// The Content-Type lower-cased, or empty when absent or not visible ASCII.
std::string content_type_of(const http::Headers& headers) {
  return platform::ascii_lower(header_field(headers, "content-type"));
}

// Gives a length only when the whole trimmed value is a decimal number that fits 64 bits. "12,
// 12", "+5" or an overflowing number gives no value, and read_page_body then treats the body as
// one without a declared length.
std::optional<std::uint64_t> content_length_of(const http::Headers& headers) {
  const auto value = http::find_header(headers, "content-length");
  if (!value) return std::nullopt;
  const auto text = platform::trim(*value);
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return length;
}

// Either sign is enough: the declared type, cut at its first ";" ("application/pdf; x=1" becomes
// "application/pdf"), or the leading bytes, which catch a PDF sent under another type. The
// comparison is case-sensitive and relies on content_type_of having lower-cased the value.
bool is_pdf(std::string_view content_type, std::string_view body) {
  const auto media = platform::trim(content_type.substr(0, content_type.find(';')));
  return media == "application/pdf" || body.starts_with("%PDF-");
}

// An empty type is read as text.
bool is_non_text(std::string_view content_type) {
  if (content_type.empty()) return false;
  // Matched anywhere in the type, so "application/xhtml+xml" and "image/svg+xml" count as text,
  // while "image/png" falls through to the "text/" test and does not.
  for (const std::string_view textual : {"html", "json", "xml"})
    if (content_type.find(textual) != std::string_view::npos) return false;
  return !content_type.starts_with("text/");
}

// What read_page_body hands to the three page builders. The final URL, not the requested one, is
// what their answers show.
struct FetchedBody {
  int status = 0;
  std::string final_url;
  std::string content_type;
  std::string bytes;
  bool truncated = false;
};

// Fails in two distinguishable ways: no response at all, or a response whose body could not be
// read. An HTTP error status is not a failure here; it travels on in the status field, and
// text_page_object marks such a page as not readable.
[[nodiscard]] std::expected<FetchedBody, std::string> read_page_body(
    boost::urls::url url, const public_http::Guard& guard) {
  std::string method = "GET";
  http::Headers headers = {
      {"Accept",
       "text/html,application/xhtml+xml,application/pdf,text/plain,application/json;q=0.9,*/"
       "*;q=0.5"},
      {"Accept-Language", "ru,en;q=0.8"},
  };
  std::optional<std::string> request_body;
  auto response =
      public_http::request_with_budget(url, method, headers, request_body, kFetchBudget, guard);
  if (!response)
    return std::unexpected(std::string(fetch_text::kNotOpenedPrefix) + response.error().text);
  FetchedBody body;
  body.status = response->status();
  body.final_url = response->url();
  body.content_type = content_type_of(response->headers());
  // Serves the truncation test below. A declared 4,000,000 with 3,145,728 bytes read counts as
  // truncated, and so does any body shorter than its declared length. With no usable length, a
  // body of exactly 3,145,728 bytes counts as truncated even if it ended there.
  const auto declared = content_length_of(response->headers());
  // Dropping the response afterwards ends the transfer past the limit.
  auto bytes = response->read_up_to(kMaxBodyBytes);
  if (!bytes) return std::unexpected(std::string(fetch_text::kCutShortPrefix) + bytes.error().text);
  body.bytes = std::move(*bytes);
  // Without a length, a body that fills the limit may have gone on.
  body.truncated = declared ? *declared > body.bytes.size() : body.bytes.size() == kMaxBodyBytes;
  return body;
}

json::array links_json(const std::vector<web_content::PageLink>& links) {
  json::array out;
  out.reserve(links.size());
  for (const auto& link : links)
    out.push_back(json::object{{"title", link.title}, {"url", link.url}});
  return out;
}

// The page object of a text body, with the whole text.
[[nodiscard]] std::expected<json::object, std::string> text_page_object(const FetchedBody& body) {
  std::string text = web_content::decode(body.bytes, body.content_type);
  std::string title;
  json::array links;
  std::string extraction = "text";
  bool blocked = false;
  bool requires_javascript = false;
  // Markup is also recognised by a leading "<", so a page sent without a type, or as plain text,
  // still goes through extraction. Other text, such as JSON, keeps its decoded form, with an empty
  // title and no links.
  if (body.content_type.find("html") != std::string::npos ||
      platform::trim_start(text).starts_with('<')) {
    // The final URL is the base of the page's links.
    if (!http::parse_url(body.final_url))
      return std::unexpected(std::string(fetch_text::kBadFinalUrl));
    auto page = web_content::extract(text, body.final_url);
    title = std::move(page.title);
    text = std::move(page.text);
    links = links_json(page.links);
    extraction = std::move(page.extraction);
    blocked = page.blocked;
    requires_javascript = page.requires_javascript;
  }
  // All conditions must hold: a 404 page with text, or a 200 page whose extracted text is blank,
  // is returned but flagged as not readable.
  const bool readable = body.status >= 200 && body.status <= 299 && !blocked &&
                        !requires_javascript && !platform::trim(text).empty();
  json::object page;
  page["url"] = body.final_url;
  page["status"] = body.status;
  page["readable"] = readable;
  page["title"] = title;
  // Hashed over the whole extracted text, before fragment cuts a window from it, and before the
  // next statement moves the text away.
  page["fingerprint"] = platform::sha256_hex(text);
  page["text"] = std::move(text);
  page["bodyTruncated"] = body.truncated;
  page["links"] = std::move(links);
  page["extraction"] = extraction;
  page["blocked"] = blocked;
  page["requiresJavascript"] = requires_javascript;
  return page;
}

}  // namespace

[[nodiscard]] std::expected<json::object, std::string> web_fetch_http(
    PageCache& cache, std::string_view target, std::size_t window, std::size_t offset,
    const std::optional<std::string>& fingerprint, const public_http::Guard& guard) {
  auto url = http::parse_url(platform::trim(target));
  if (!url) return std::unexpected(std::string(public_http::kBadUrlText));
  // The cache key is the parsed form of the requested URL, not the address reached after
  // redirects. It is copied here because the URL itself is moved into the read below.
  std::string key(url->buffer());
  if (auto stored = cache.get(key)) return fragment(*stored, window, offset, fingerprint, true);

  auto body = read_page_body(std::move(*url), guard);
  if (!body) return std::unexpected(std::move(body.error()));
  // This test has to precede the non-text one, which would also match "application/pdf" and answer
  // without the document.
  if (is_pdf(body->content_type, body->bytes))
    return pdf_page_result(body->final_url, body->status, body->bytes, body->truncated, offset);
  if (is_non_text(body->content_type))
    return non_text_page_result(body->final_url, body->status, body->content_type, body->truncated,
                                offset);
  auto page = text_page_object(*body);
  if (!page) return std::unexpected(std::move(page.error()));
  // Shared and const, so the cache and the windowing below use one page object that neither can
  // alter. Pages built from text are stored whatever their status; PDF answers, non-text answers
  // and errors have already returned and are not.
  auto shared = std::make_shared<const json::object>(std::move(*page));
  cache.put(std::move(key), shared);
  return fragment(*shared, window, offset, fingerprint, false);
}

}  // namespace zendrik::web_research

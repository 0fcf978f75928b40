/*
 * Turns link text taken from search result pages and web pages into addresses, or into nothing
 * when a link is refused. result_url unwraps engine redirects, trying DuckDuckGo's form before
 * Bing's and handing back any other link as it came, without the checks the other two entry points
 * make. public_url and source_link parse the text and return the parsed URL's own buffer.
 * source_link goes further, resolving against a base and refusing local hosts and secret-looking
 * query names. No state is kept between calls.
 */
#include "web_content/links.h"

#include "http/url.h"
#include "platform/base64.h"
#include "platform/text.h"

#include <algorithm>

namespace zendrik::web_content {
namespace {

constexpr std::size_t kMaxLinkBytes = 4096;
constexpr std::string_view kDuckDuckGoRedirect = "duckduckgo.com/l/";
constexpr std::string_view kBingHosts[] = {"bing.com", "www.bing.com"};

// Query names that say the value is a secret; a link carrying one is not
// shown or followed, so that a page cannot make the program repeat it.
constexpr std::string_view kSecretQueryNameParts[] = {"token",     "secret",     "password",
                                                      "signature", "credential", "authorization"};
constexpr std::string_view kSecretQueryNames[] = {"key",    "sig",     "auth",
                                                  "apikey", "api_key", "api-key"};

// Long names match anywhere, so "access_token" is refused through "token". Short ones must be the
// whole name, or "key" would also refuse "monkey".
bool is_secret_query_name(std::string_view name) {
  const std::string lower = platform::ascii_lower(name);
  for (std::string_view part : kSecretQueryNameParts) {
    if (lower.find(part) != std::string::npos) return true;
  }
  for (std::string_view secret : kSecretQueryNames) {
    if (lower == secret) return true;
  }
  return false;
}

bool link_has_credentials(const boost::urls::url_view_base& url) {
  return !url.user().empty() || url.has_password();
}

bool link_has_host(const boost::urls::url_view_base& url) {
  return url.has_authority() && !url.encoded_host().empty();
}

// The "uddg=" target of a DuckDuckGo redirect link; nothing when the link
// carries none.
std::optional<std::string_view> duckduckgo_target(std::string_view link) {
  // The redirect may also be site-relative, hence the second test on "/l/".
  if (link.find(kDuckDuckGoRedirect) == std::string_view::npos && !link.starts_with("/l/")) {
    return std::nullopt;
  }
  std::size_t start = 0;
  // A piece that runs to the end sets start to size + 1, which ends the loop before substr could
  // throw. In "/l/?uddg=a&b=c" the pieces are "/l/" and then "uddg=a", which gives "a". The result
  // is a view into `link`, still percent-encoded.
  while (start <= link.size()) {
    std::size_t end = link.find_first_of("?&", start);
    if (end == std::string_view::npos) end = link.size();
    std::string_view piece = link.substr(start, end - start);
    if (piece.size() >= 5 && piece.starts_with("uddg=")) return piece.substr(5);
    start = end + 1;
  }
  return std::nullopt;
}

// The URL a Bing tracking link carries: its first "u" parameter without the
// "a1" prefix and "=" padding, base64 (URL-safe, strict) of UTF-8 text that
// is itself an http(s) URL.
std::optional<std::string> bing_target(std::string_view link) {
  auto url = http::parse_url(link);
  if (!url) return std::nullopt;
  const std::string host(url->encoded_host());
  if (std::find(std::begin(kBingHosts), std::end(kBingHosts), host) == std::end(kBingHosts) ||
      url->encoded_path() != "/ck/a") {
    return std::nullopt;
  }
  for (const auto& [name, value] : http::query_pairs(*url)) {
    if (name != "u") continue;
    std::string_view payload = value;
    if (payload.starts_with("a1")) payload.remove_prefix(2);
    while (payload.ends_with('=')) payload.remove_suffix(1);
    auto bytes = platform::decode_base64(payload, platform::Base64Alphabet::url_safe,
                                         platform::Base64Padding::absent);
    if (!bytes || !platform::is_valid_utf8(*bytes)) return std::nullopt;
    auto target = http::parse_url(*bytes);
    if (!target || !http::is_web_scheme(*target)) return std::nullopt;
    return std::move(*bytes);
  }
  return std::nullopt;
}

// A host this computer or its local network answers by name.
bool is_local_host_name(std::string_view host) {
  // The leading dot keeps the match on a whole label: "printer.local" is local, "mylocal" is not.
  return host == "localhost" || host.ends_with(".localhost") || host.ends_with(".local");
}

}  // namespace

std::optional<std::string> result_url(std::string_view href) {
  std::string link = href.starts_with("//") ? "https:" + std::string(href) : std::string(href);
  if (auto target = duckduckgo_target(link)) {
    std::string decoded = percent_decode(*target);
    auto parsed = http::parse_url(decoded);
    // A bad target ends the search here; the redirect link itself is not returned instead.
    if (!parsed || !http::is_web_scheme(*parsed)) return std::nullopt;
    return decoded;
  }
  if (auto target = bing_target(link)) return target;
  return link;
}

std::string percent_decode(std::string_view text) {
  // Decoding comes first because a character such as "%D0%B6" is valid UTF-8 only once both its
  // bytes are restored.
  return platform::lossy_utf8(http::form_decode(text));
}

namespace search {

std::optional<std::string> public_url(std::string_view text) {
  if (text.size() > kMaxLinkBytes) return std::nullopt;
  auto url = http::parse_url(text);
  if (!url || !http::is_web_scheme(*url) || !link_has_host(*url) || link_has_credentials(*url)) {
    return std::nullopt;
  }
  return std::string(url->buffer());
}

}  // namespace search

std::optional<std::string> source_link(std::optional<boost::urls::url_view> base,
                                       std::string_view href,
                                       const public_http::AddressTest& is_public) {
  href = platform::trim(href);
  if (href.empty() || href.starts_with('#')) return std::nullopt;
  auto url = base ? http::resolve_reference(*base, href) : http::parse_url(href);
  // These tests run on the resolved URL, so parts taken from the base are judged too.
  if (!url || !http::is_web_scheme(*url) || link_has_credentials(*url) || !link_has_host(*url)) {
    return std::nullopt;
  }
  // A literal address is judged by is_public alone, and a name only by its spelling.
  if (auto address = http::host_address(*url)) {
    if (!is_public(*address)) return std::nullopt;
  } else if (is_local_host_name(http::rule_host(*url))) {
    return std::nullopt;
  }
  for (const auto& [name, value] : http::query_pairs(*url)) {
    if (is_secret_query_name(name)) return std::nullopt;
  }
  // Removed before measuring, so a long fragment does not count towards the limit.
  url->remove_fragment();
  if (url->buffer().size() > kMaxLinkBytes) return std::nullopt;
  return std::string(url->buffer());
}

}  // namespace zendrik::web_content

/*
 * Decides from a caller's two labels and its top-level URL whether it is let in. The first
 * authorize accepts just the app's own page in the main view; the one in agent_kernel_lab also
 * accepts a development page when a development URL is given. For that, both URLs are reduced to
 * scheme, host and port and compared, after checks on the page that this comparison does not make.
 */
#include "agent_kernel/gate.h"

#include "http/app_page.h"
#include "platform/text.h"

#include <cstdint>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace zendrik::agent_kernel {

namespace {

constexpr std::string_view kMainLabel = "main";

bool is_main_view(const Caller& caller) {
  // Both labels must match, so a view with another label inside the main window is refused.
  return caller.webview_label == kMainLabel && caller.window_label == kMainLabel;
}

}  // namespace

[[nodiscard]] std::expected<void, std::string> authorize(const Caller& caller) {
  if (caller.top_level_url.empty()) return std::unexpected(std::string(kCallerUnavailable));
  if (!is_main_view(caller) || !http::is_own_app_page(caller.top_level_url))
    return std::unexpected(std::string(kMainWebviewOnly));
  return {};
}

}  // namespace zendrik::agent_kernel

namespace zendrik::agent_kernel_lab {

namespace urls = boost::urls;

namespace {

// Holds its own strings, so it stays valid after the parsed URL it was taken from is gone.
struct TupleOrigin {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const TupleOrigin&) const = default;
};

// The URL standard's origin for the schemes that have a tuple origin; the
// rest (app:, file:, data:, unknown schemes) are opaque.
std::optional<TupleOrigin> tuple_origin(const urls::url_view& url) {
  std::uint16_t default_port = 0;
  switch (url.scheme_id()) {
    case urls::scheme::http:
    case urls::scheme::ws: default_port = 80; break;
    case urls::scheme::https:
    case urls::scheme::wss: default_port = 443; break;
    case urls::scheme::ftp: default_port = 21; break;
    default: return std::nullopt;
  }
  if (!url.has_authority() || url.encoded_host().empty()) return std::nullopt;
  TupleOrigin origin;
  origin.scheme = platform::ascii_lower(url.scheme());
  switch (url.host_type()) {
    case urls::host_type::ipv6:
      // Printing the parsed address gives one spelling: [0:0:0:0:0:0:0:1] becomes "[::1]", the
      // form is_development_page compares with.
      origin.host = "[" + url.host_ipv6_address().to_string() + "]";
      break;
    case urls::host_type::ipv4: origin.host = url.host_ipv4_address().to_string(); break;
    default: origin.host = url.host();
  }
  origin.host = platform::ascii_lower(origin.host);
  origin.port = url.has_port() && !url.port().empty() ? url.port_number() : default_port;
  // port_number gives 0 for a number that does not fit 16 bits, so the text is looked at as well:
  // "70000" is refused here, while "0" stays port 0.
  if (url.has_port() && !url.port().empty() && origin.port == 0 && url.port() != "0")
    return std::nullopt;  // a port beyond 65535
  return origin;
}

std::optional<TupleOrigin> origin_of(std::string_view text) {
  const auto parsed = urls::parse_uri(text);
  if (!parsed) return std::nullopt;
  return tuple_origin(*parsed);
}

bool is_development_page(std::string_view url, std::string_view development_url) {
  const auto parsed = urls::parse_uri(url);
  if (!parsed) return false;
  // User and password are not part of an origin, so caller_allowed would not notice them.
  if (!parsed->encoded_user().empty() || !parsed->encoded_password().empty()) return false;
  const auto scheme = parsed->scheme_id();
  // tuple_origin also accepts ws, wss and ftp, so the page's scheme is narrowed here.
  if (scheme != urls::scheme::http && scheme != urls::scheme::https) return false;
  const auto origin = tuple_origin(*parsed);
  if (!origin ||
      (origin->host != "localhost" && origin->host != "127.0.0.1" && origin->host != "[::1]"))
    return false;
  // The page is on a loopback host by now and the origins must be equal, so a development URL on
  // another host matches no page.
  return caller_allowed(url, development_url);
}

}  // namespace

bool caller_allowed(std::string_view caller_url, std::string_view development_url) {
  const auto caller = origin_of(caller_url);
  const auto development = origin_of(development_url);
  // Both must exist before they are compared: two empty optionals are equal, and two opaque
  // origins would otherwise match.
  return caller && development && *caller == *development;
}

[[nodiscard]] std::expected<void, std::string> authorize(
    const Caller& caller, std::optional<std::string_view> development_url) {
  if (caller.top_level_url.empty()) return std::unexpected(std::string(kCannotIdentify));
  const bool main_view = caller.webview_label == "main" && caller.window_label == "main";
  if (main_view &&
      (http::is_own_app_page(caller.top_level_url) ||
       (development_url && is_development_page(caller.top_level_url, *development_url))))
    return {};
  return std::unexpected(std::string(kMainWebviewOnly));
}

// Gives a URL only when the macro is defined and NDEBUG is not. With the empty result, authorize
// accepts the app's own page alone.
std::optional<std::string_view> configured_development_url() {
#if defined(ZENDRIK_KERNEL_DEV_URL) && !defined(NDEBUG)
  return std::string_view(ZENDRIK_KERNEL_DEV_URL);
#else
  return std::nullopt;
#endif
}

}  // namespace zendrik::agent_kernel_lab

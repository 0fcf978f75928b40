#include "http/url.h"

#include "platform/text.h"

#include <fmt/format.h>
#include <unicode/uidna.h>
#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>
#include <vector>

namespace zendrik::http {
namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return platform::ascii_lower(c) - 'a' + 10;
}

bool special_scheme(std::string_view scheme) {
  const std::string lower = platform::ascii_lower(scheme);
  return lower == "http" || lower == "https";
}

// The scheme at the start of the text ("" when it has none).
std::string_view leading_scheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return {};
  for (std::size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') return text.substr(0, i);
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') break;
  }
  return {};
}

// A path segment that browsers read as "." or "..", escaped dots included.
bool is_single_dot(std::string_view segment) {
  return segment == "." || platform::equals_ignoring_ascii_case(segment, "%2e");
}

bool is_double_dot(std::string_view segment) {
  const std::string lower = platform::ascii_lower(segment);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// Where the path of a URL text (or reference) begins and ends.
std::pair<std::size_t, std::size_t> path_bounds(std::string_view text) {
  std::string_view scheme = leading_scheme(text);
  std::size_t begin = scheme.empty() ? 0 : scheme.size() + 1;
  if (text.compare(begin, 2, "//") == 0)
    begin = std::min(text.find_first_of("/?#", begin + 2), text.size());
  std::size_t end = std::min(text.find_first_of("?#", begin), text.size());
  return {begin, end};
}

// Escaped dot segments ("%2e", ".%2E", ...) written as plain dots, so that
// resolving a reference removes them as a browser does.
std::string with_plain_dot_segments(std::string text) {
  auto [begin, end] = path_bounds(text);
  std::string out = text.substr(0, begin);
  std::size_t start = begin;
  while (start <= end) {
    std::size_t slash = std::min(text.find('/', start), end);
    std::string_view segment = std::string_view(text).substr(start, slash - start);
    out += is_double_dot(segment) ? ".." : is_single_dot(segment) ? "." : segment;
    if (slash == end) break;
    out += '/';
    start = slash + 1;
  }
  out += text.substr(end);
  return out;
}

// The dot segments of an absolute path removed the way browsers remove them;
// nothing else in the path is decoded or changed (an escaped "/" stays
// escaped).
std::string without_dot_segments(std::string_view path) {
  if (!path.starts_with('/')) return std::string(path);
  std::vector<std::string_view> kept;
  std::size_t start = 1;
  while (true) {
    std::size_t slash = path.find('/', start);
    bool last = slash == std::string_view::npos;
    std::string_view segment = path.substr(start, last ? std::string_view::npos : slash - start);
    if (is_double_dot(segment)) {
      if (!kept.empty()) kept.pop_back();
      if (last) kept.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) kept.emplace_back();
    } else {
      kept.push_back(segment);
    }
    if (last) break;
    start = slash + 1;
  }
  std::string out;
  for (std::string_view segment : kept) {
    out += '/';
    out += segment;
  }
  return out;
}

// What a browser does to a URL text before reading it (see the header).
// An http(s) URL's authority is read after exactly two slashes (backslashes
// are slashes already); an empty path after it becomes "/". With a base of
// the same scheme, fewer than two slashes make a relative reference
// ("http:g", "http:/g") as in browsers. Otherwise, unlike browsers, which
// skip any number of slashes (or none) and take the next name as the host,
// one, none or three slashes leave the URL without a host.
std::string with_special_authority(const std::string& s, std::size_t scheme_size,
                                   bool same_scheme_as_base) {
  std::size_t after_scheme = scheme_size == 0 ? 0 : scheme_size + 1;
  std::size_t slashes = std::min(s.find_first_not_of('/', after_scheme), s.size()) - after_scheme;
  if (slashes < 2) return same_scheme_as_base ? s.substr(after_scheme) : s;
  std::string_view rest = std::string_view(s).substr(after_scheme + 2);
  std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  if (authority_end < rest.size() && rest[authority_end] == '/') return s;
  return fmt::format("{}//{}/{}", std::string_view(s).substr(0, after_scheme),
                     rest.substr(0, authority_end), rest.substr(authority_end));
}

std::optional<std::string> prepare(std::string_view text,
                                   std::optional<std::string_view> base_scheme) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string s;
  s.reserve(text.size());
  for (char c : text) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    // Other control characters (NUL above all) have no place inside a URL.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    s.push_back(c);
  }

  std::string_view scheme = leading_scheme(s);
  bool base_is_special = base_scheme && special_scheme(*base_scheme);
  bool special = scheme.empty() ? base_is_special : special_scheme(scheme);
  std::size_t end_of_path = s.find_first_of("?#");
  if (special) {
    std::replace(s.begin(), s.begin() + std::min(end_of_path, s.size()), '\\', '/');
    bool same_scheme = base_scheme && platform::equals_ignoring_ascii_case(scheme, *base_scheme);
    s = with_special_authority(s, scheme.size(), same_scheme);
    scheme = leading_scheme(s);
  }

  // Where the authority lies: after "scheme://" or a leading "//".
  std::size_t authority_begin = std::string::npos, authority_end = std::string::npos;
  std::size_t after_scheme = scheme.empty() ? 0 : scheme.size() + 1;
  if (s.compare(after_scheme, 2, "//") == 0) {
    authority_begin = after_scheme + 2;
    authority_end = s.find_first_of("/?#", authority_begin);
    if (authority_end == std::string::npos) authority_end = s.size();
  }

  std::string out;
  out.reserve(s.size() + 16);
  bool seen_hash = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    bool in_authority = i >= authority_begin && i < authority_end;
    bool encode = c >= 0x80 || c <= 0x20 || c == 0x7f ||
                  std::string_view("\"<>`{}|^\\").find(static_cast<char>(c)) != std::string::npos;
    if (c == '%') encode = !(i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2]));
    if ((c == '[' || c == ']') && !in_authority) encode = true;
    if (c == '#' && !in_authority) {
      encode = seen_hash;  // the first '#' starts the fragment; later ones are data
      seen_hash = true;
    }
    if (encode) {
      out += fmt::format("%{:02X}", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return with_plain_dot_segments(std::move(out));
}

// An IPv4 number as browsers read one: "0x" hexadecimal, a leading zero
// octal, else decimal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * radix + digit;
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // too large either way; no overflow
  }
  return value;
}

std::vector<std::string_view> split_labels(std::string_view host) {
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = host.find('.', start);
    labels.push_back(host.substr(start, dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (labels.size() > 1 && labels.back().empty()) labels.pop_back();
  return labels;
}

bool ends_in_a_number(std::string_view host) {
  std::string_view last = split_labels(host).back();
  if (last.empty()) return false;
  if (std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return true;
  }
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         std::all_of(last.begin() + 2, last.end(), is_hex);
}

std::optional<std::uint32_t> parse_numeric_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split_labels(host);
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto number = ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  std::uint64_t last_limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= last_limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  return static_cast<std::uint32_t>(address);
}

// A domain name in ASCII as browsers convert it: UTS #46 processing,
// non-transitional, with the bidirectional and joiner checks, without the
// STD3 rules and without the length and hyphen checks of DNS.
[[nodiscard]] std::expected<std::string, std::string> idna_to_ascii(const std::string& name) {
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  constexpr std::uint32_t kIgnoredErrors =
      UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
      UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (idna == nullptr) return std::unexpected(std::string("the IDNA converter is missing"));
  std::string out(name.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t length =
        uidna_nameToASCII_UTF8(idna, name.data(), static_cast<std::int32_t>(name.size()),
                               out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) {
      return std::unexpected(fmt::format("the host is not a valid international name ({:#x})",
                                         static_cast<std::uint32_t>(info.errors)));
    }
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::unexpected(std::string("the host is too long"));
}

[[nodiscard]] std::expected<std::string, std::string> ascii_host(const std::string& decoded) {
  for (unsigned char c : decoded) {
    if (c <= 0x20 || c == 0x7f || std::string_view("#%/:<>?@[\\]^|").find(c) != std::string::npos) {
      return std::unexpected(std::string("the host holds a character that is not allowed"));
    }
  }
  bool ascii = std::all_of(decoded.begin(), decoded.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string lower = platform::ascii_lower(decoded);
  // An ASCII name needs the IDNA step only to check its "xn--" labels.
  if (ascii && lower.find("xn--") == std::string::npos) return lower;
  auto converted = idna_to_ascii(decoded);
  if (!converted) return std::unexpected(converted.error());
  lower = platform::ascii_lower(*converted);
  for (unsigned char c : lower) {
    if (c <= 0x20 || c >= 0x7f || std::string_view("#%/:<>?@[\\]^|").find(c) != std::string::npos) {
      return std::unexpected(std::string("the host holds a character that is not allowed"));
    }
  }
  return lower;
}

// A URL text split around its authority. The authority is read here, not by
// the URL library: Boost.URL 1.81 takes the dotted-quad start of a name such
// as "1.2.3.4.nip.io" for an IPv4 host and the rest for the path.
struct Split {
  std::string without_authority;  // the text with an empty authority ("http:///x")
  std::optional<std::string> authority;
};

Split split_authority(const std::string& text) {
  std::string_view scheme = leading_scheme(text);
  std::size_t after_scheme = scheme.empty() ? 0 : scheme.size() + 1;
  if (text.compare(after_scheme, 2, "//") != 0) return {text, std::nullopt};
  std::size_t begin = after_scheme + 2;
  std::size_t end = text.find_first_of("/?#", begin);
  if (end == std::string::npos) end = text.size();
  return {text.substr(0, begin) + text.substr(end), text.substr(begin, end - begin)};
}

[[nodiscard]] std::expected<void, std::string> set_port(boost::urls::url& url,
                                                        std::string_view port) {
  if (port.empty()) return {};
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::unexpected(std::string("the port is not a number"));
  }
  std::size_t digits = port.find_first_not_of('0');
  std::string_view significant =
      digits == std::string_view::npos ? std::string_view("0") : port.substr(digits);
  if (significant.size() > 5 || std::stoul(std::string(significant)) > 65535) {
    return std::unexpected(std::string("the port is out of range"));
  }
  auto number = static_cast<std::uint16_t>(std::stoul(std::string(significant)));
  bool is_default =
      (url.scheme() == "http" && number == 80) || (url.scheme() == "https" && number == 443);
  if (!is_default) url.set_port_number(number);
  return {};
}

// Puts the authority into a URL parsed with an empty one: user information
// as written, the host in canonical form, the port without leading zeros
// and without the scheme's default.
[[nodiscard]] std::expected<void, std::string> set_authority(boost::urls::url& url,
                                                             std::string_view authority) {
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    // Written as browsers write it: an empty password is left out, and so
    // is user information with neither a name nor a password ("https://@x"
    // is "https://x/"), so no check sees credentials where there are none
    // or misses a name because an empty "@" stayed.
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t colon = userinfo.find(':');
    const std::string_view user = userinfo.substr(0, colon);
    const bool has_password = colon != std::string_view::npos && colon + 1 < userinfo.size();
    if (has_password) {
      url.set_encoded_userinfo(userinfo);
    } else if (!user.empty()) {
      url.set_encoded_userinfo(user);
    }
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority, port;
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(std::string("unclosed IPv6 host"));
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') {
      return std::unexpected(std::string("text after the IPv6 host"));
    }
    if (!after.empty()) port = after.substr(1);
    auto address = IpAddress::parse(host.substr(1, host.size() - 2));
    if (!address || address->is_v4()) {
      return std::unexpected(std::string("the host is not a valid IPv6 address"));
    }
    boost::urls::ipv6_address::bytes_type bytes;
    std::copy(address->bytes.begin(), address->bytes.end(), bytes.begin());
    url.set_host_ipv6(boost::urls::ipv6_address(bytes));
  } else {
    if (std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
    auto encoded = boost::urls::make_pct_string_view(host);
    if (!encoded) return std::unexpected(std::string("the host has a broken percent-escape"));
    std::string decoded = encoded->decode();
    if (!decoded.empty()) {
      auto ascii = ascii_host(decoded);
      if (!ascii) return std::unexpected(ascii.error());
      if (ends_in_a_number(*ascii)) {
        auto v4 = parse_numeric_ipv4(*ascii);
        if (!v4) return std::unexpected(std::string("the host is not a valid IPv4 address"));
        url.set_host_ipv4(boost::urls::ipv4_address(*v4));
      } else {
        url.set_encoded_host_name(*ascii);
      }
    }
  }
  return set_port(url, port);
}

void set_path(boost::urls::url& url, std::string_view path) {
  if (path == "/") {
    // Boost.URL 1.81's set_encoded_path("/") writes "/./".
    url.encoded_segments().clear();
    url.set_path_absolute(true);
  } else {
    url.set_encoded_path(path);
  }
}

// The scheme lower-cased, the authority set, an empty http(s) path made "/",
// dot segments removed.
[[nodiscard]] std::expected<void, std::string> finish(boost::urls::url& url,
                                                      const std::optional<std::string>& authority) {
  url.normalize_scheme();
  if (authority) {
    if (auto set = set_authority(url, *authority); !set) return set;
  }
  // Boost.URL's normalize_path would also decode escapes such as "%2F",
  // which changes the path's meaning.
  std::string path = without_dot_segments(url.encoded_path());
  if (is_web_scheme(url) && url.has_authority() && path.empty()) path = "/";
  if (path != url.encoded_path()) set_path(url, path);
  return {};
}

// A reference resolved against its base (RFC 3986, section 5.2.2); finish()
// removes the dot segments. Boost.URL's own resolve normalises the path on
// the way and so decodes escapes such as "%2F", changing the path.
boost::urls::url resolve_against(const boost::urls::url_view_base& base,
                                 const boost::urls::url_view& reference) {
  if (reference.has_scheme()) return boost::urls::url(reference);
  if (reference.has_authority()) {
    boost::urls::url out(reference);
    out.set_scheme(base.scheme());
    return out;
  }
  boost::urls::url out(base);
  std::string_view path = reference.encoded_path();
  if (path.empty()) {
    if (reference.has_query()) out.set_encoded_query(reference.encoded_query());
  } else {
    if (path.starts_with('/')) {
      set_path(out, path);
    } else if (base.has_authority() && base.encoded_path().empty()) {
      set_path(out, fmt::format("/{}", path));
    } else {
      std::string_view base_path = base.encoded_path();
      std::size_t slash = base_path.rfind('/');
      std::string_view folder =
          slash == std::string_view::npos ? std::string_view() : base_path.substr(0, slash + 1);
      set_path(out, fmt::format("{}{}", folder, path));
    }
    if (reference.has_query()) {
      out.set_encoded_query(reference.encoded_query());
    } else {
      out.remove_query();
    }
  }
  if (reference.has_fragment()) {
    out.set_encoded_fragment(reference.encoded_fragment());
  } else {
    out.remove_fragment();
  }
  return out;
}

}  // namespace

[[nodiscard]] std::expected<boost::urls::url, std::string> parse_url(std::string_view text) try {
  auto prepared = prepare(text, std::nullopt);
  if (!prepared) return std::unexpected(std::string("a control character inside the URL"));
  Split split = split_authority(*prepared);
  auto parsed = boost::urls::parse_uri(split.without_authority);
  if (!parsed) return std::unexpected(fmt::format("not a URL ({})", parsed.error().message()));
  boost::urls::url url(*parsed);
  if (auto ok = finish(url, split.authority); !ok) return std::unexpected(ok.error());
  return url;
} catch (const std::exception& error) {
  // The URL library's setters throw on text they cannot take.
  return std::unexpected(fmt::format("not a URL ({})", error.what()));
}

[[nodiscard]] std::expected<boost::urls::url, std::string> resolve_reference(
    const boost::urls::url_view_base& base, std::string_view reference) try {
  auto prepared = prepare(reference, std::string_view(base.scheme()));
  if (!prepared) return std::unexpected(std::string("a control character inside the URL"));
  Split split = split_authority(*prepared);
  auto parsed = boost::urls::parse_uri_reference(split.without_authority);
  if (!parsed) return std::unexpected(fmt::format("not a URL ({})", parsed.error().message()));
  boost::urls::url resolved = resolve_against(base, *parsed);
  if (auto ok = finish(resolved, split.authority); !ok) return std::unexpected(ok.error());
  return resolved;
} catch (const std::exception& error) {
  return std::unexpected(fmt::format("not a URL ({})", error.what()));
}

bool is_web_scheme(const boost::urls::url_view_base& url) {
  return url.scheme() == "http" || url.scheme() == "https";
}

std::string rule_host(const boost::urls::url_view_base& url) {
  if (auto address = host_address(url)) return address->to_string();
  std::string host = platform::ascii_lower(url.host());
  while (!host.empty() && host.back() == '.') host.pop_back();
  return host;
}

std::optional<IpAddress> host_address(const boost::urls::url_view_base& url) {
  std::string_view host = url.encoded_host();
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    return IpAddress::parse(host.substr(1, host.size() - 2));
  }
  return IpAddress::parse(host);
}

std::string host_for_connection(const boost::urls::url_view_base& url) {
  return std::string(url.encoded_host());
}

std::optional<std::uint16_t> effective_port(const boost::urls::url_view_base& url) {
  if (url.has_port() && !url.port().empty()) return url.port_number();
  if (url.scheme() == "http") return 80;
  if (url.scheme() == "https") return 443;
  return std::nullopt;
}

std::string origin_of(const boost::urls::url_view_base& url) {
  auto port = effective_port(url);
  return fmt::format("{}://{}:{}", std::string_view(url.scheme()), host_for_connection(url),
                     port ? std::to_string(*port) : std::string());
}

std::string redacted(const boost::urls::url_view_base& url) {
  std::string out =
      fmt::format("{}://{}", std::string_view(url.scheme()), host_for_connection(url));
  if (url.has_port() && !url.port().empty())
    out += fmt::format(":{}", std::string_view(url.port()));
  out += std::string_view(url.encoded_path());
  return out;
}

std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) &&
               is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Read here rather than through Boost.URL's params view: in Boost 1.81 its
// iterator runs past the end of an empty query that a fragment follows
// ("http://host/?#top").
std::vector<std::pair<std::string, std::string>> query_pairs(
    const boost::urls::url_view_base& url) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!url.has_query()) return pairs;
  std::string_view query = url.encoded_query();
  while (true) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    std::size_t equals = pair.find('=');
    pairs.emplace_back(
        form_decode(pair.substr(0, equals)),
        equals == std::string_view::npos ? std::string() : form_decode(pair.substr(equals + 1)));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return pairs;
}

std::map<std::string, std::string> query_parameters(const boost::urls::url_view_base& url) {
  std::map<std::string, std::string> out;
  for (auto& [name, value] : query_pairs(url)) out[std::move(name)] = std::move(value);
  return out;
}

}  // namespace zendrik::http

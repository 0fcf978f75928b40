// The URL rules every HTTP caller shares: how a URL text is read, and how its
// host is put in one canonical ASCII form before any check or connection.
//
// Texts are read the way browsers read them: surrounding blanks and control
// characters go, tabs and line breaks inside go, a backslash in an http(s)
// URL is a slash, and characters a browser would percent-encode are encoded.
// The host is then made canonical: percent-decoded, converted from IDN to
// ASCII (UTS #46, non-transitional, as browsers do), lower-cased; a host
// whose last label is a number is read as an IPv4 address in any of the forms browsers accept
// ("2130706433", "0x7f.1", "0177.0.0.1" all mean 127.0.0.1). The URL handed to
// libcurl carries exactly that host, so the name that was checked is the name
// that gets connected.
#pragma once

#include "http/ip_address.h"

#include <boost/url/url.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zendrik::http {

// An absolute URL (it must have a scheme), canonical as above. The fragment
// is kept. The error says in English why the text is not a URL.
[[nodiscard]] std::expected<boost::urls::url, std::string> parse_url(std::string_view text);

// A reference (a redirect's Location) resolved against a base URL, canonical.
[[nodiscard]] std::expected<boost::urls::url, std::string> resolve_reference(
    const boost::urls::url_view_base& base, std::string_view reference);

// True for the schemes "http" and "https" (the parser lower-cases schemes).
bool is_web_scheme(const boost::urls::url_view_base& url);

// The host as the name rules see it: the canonical host with trailing dots
// removed ("LOCALHOST." gives "localhost"). Empty when there is none.
std::string rule_host(const boost::urls::url_view_base& url);

// The host's address when the host is an IPv4 or IPv6 literal.
std::optional<IpAddress> host_address(const boost::urls::url_view_base& url);

// The host as libcurl and a Host header want it: a name or IPv4 as it
// stands, an IPv6 address in brackets.
std::string host_for_connection(const boost::urls::url_view_base& url);

// The explicit port, else 80 for http and 443 for https; nothing otherwise.
std::optional<std::uint16_t> effective_port(const boost::urls::url_view_base& url);

// Scheme, host and effective port, as one comparable text.
std::string origin_of(const boost::urls::url_view_base& url);

// The URL for error texts: scheme, host, port and path; no user, password,
// query or fragment.
std::string redacted(const boost::urls::url_view_base& url);

// Form decoding: "+" is a space, "%" with two hexadecimal digits is that
// byte, any other "%" stays as it is. The bytes are not checked for UTF-8.
std::string form_decode(std::string_view text);

// Every pair of the query read as a form, in order, repeated names
// included: split at "&", the name before the first "=" (a pair without "="
// has the value ""), both form-decoded. A URL without a query has none; an
// empty query ("?") has one pair of empty texts.
std::vector<std::pair<std::string, std::string>> query_pairs(const boost::urls::url_view_base& url);

// The same, name to value; a repeated name keeps its last value.
std::map<std::string, std::string> query_parameters(const boost::urls::url_view_base& url);

}  // namespace zendrik::http

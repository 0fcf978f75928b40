// Links as search engines and pages hand them out, turned into the addresses
// the program shows and follows: engine redirects unwrapped, relative and
// protocol-relative links made absolute, and links to this computer, the
// local network or carrying secrets in their query refused.
#pragma once

#include "public_http/public_http.h"

#include <boost/url/url_view.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zendrik::web_content {

// The address behind a result link of a search engine's page. A link that
// starts with "//" gets "https:" in front. A DuckDuckGo redirect (its "/l/"
// path) gives the target in its "uddg=" parameter, percent-decoded; that
// target must parse as an http or https URL, else the result has no address
// (nothing). A Bing tracking link ("/ck/a") gives the URL carried base64-coded
// in its "u" parameter when that is a valid http(s) URL in UTF-8, else the
// link itself. Every other link comes back as it is.
std::optional<std::string> result_url(std::string_view href);

// Form decoding: "+" is a space, "%" with two hexadecimal digits is that
// byte; a "%" without two digits stays as it is. Bytes that are not UTF-8
// become U+FFFD.
std::string percent_decode(std::string_view text);

namespace search {

// A plain absolute web URL, normalised: http or https, a host, no user name
// or password, at most 4,096 bytes of text. Nothing for anything else.
std::optional<std::string> public_url(std::string_view text);

}  // namespace search

// A link found on a page, as a source the program may show and open: the
// href (blanks trimmed) resolved against the page's address when there is
// one, http or https with a host and no credentials, not a local name
// (localhost, *.localhost, *.local), not an address `is_public` refuses, no
// query parameter with a secret's name (token, key, signature, ...). The
// result is the normalised URL without its fragment, at most 4,096 bytes;
// nothing when the link fails any of these. A fragment-only href is nothing.
std::optional<std::string> source_link(
    std::optional<boost::urls::url_view> base, std::string_view href,
    const public_http::AddressTest& is_public = public_http::is_public_ip);

// The value of the first attribute called `name` (ASCII letter case ignored)
// that has a value, read from the text of one start tag (with or without its
// "<" and ">") the way a lenient scanner reads it, character references
// decoded: the common named ones ("amp", "lt", "nbsp" as a plain space, ...)
// and numeric ones. Nothing when no such attribute has a value.
std::optional<std::string> attribute(std::string_view tag, std::string_view name);

}  // namespace zendrik::web_content

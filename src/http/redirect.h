// The rules of following a redirect, shared by every caller that follows
// redirects (through the client's one redirect loop).
#pragma once

#include "http/headers.h"

#include <boost/url/url_view_base.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zendrik::http {

// The texts of the two redirect failures.
inline constexpr std::string_view kTooManyRedirectsText = "слишком много перенаправлений";
inline constexpr std::string_view kBadLocationText = "неверный адрес перенаправления";

// 301, 302, 303, 307 and 308.
bool is_redirect_status(int status);

// True when a Location value holds only visible ASCII, space and tab.
bool location_is_acceptable(std::string_view location);

// What the next request of a redirect is made of.
struct RedirectedRequest {
  std::string method;
  Headers headers;
  std::optional<std::string> body;
};

// The request after a redirect with `status` from `from` to `to`:
// - to another origin (scheme, host, port), Authorization,
//   Proxy-Authorization and Cookie are removed;
// - 301 and 302 turn a POST into a GET; 303 turns every method but HEAD into
//   a GET; 307 and 308 keep the method. A change to GET drops the body and
//   the headers Content-Type and Content-Length.
void apply_redirect_rules(RedirectedRequest& request, int status,
                          const boost::urls::url_view_base& from,
                          const boost::urls::url_view_base& to);

}  // namespace zendrik::http

/*
 * Decides whether a URL belongs to the application's own interface by parsing it and comparing
 * scheme and host without regard to ASCII case. Text that does not parse as a URI with a scheme,
 * or that carries a user name or password, gives false.
 */
#include "http/app_page.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "platform/text.h"

namespace zendrik::http {

namespace urls = boost::urls;

namespace {

constexpr std::string_view kAppScheme = "app";
constexpr std::string_view kAppHost = "localhost";
constexpr std::string_view kHttpAppHost = "app.localhost";

// An authority without user name or password.
bool plain_authority(const urls::url_view& url) {
  return url.has_authority() && url.encoded_user().empty() && url.encoded_password().empty();
}

}  // namespace

bool is_own_app_page(std::string_view url) {
  const auto parsed = urls::parse_uri(url);
  if (!parsed || !plain_authority(*parsed)) return false;
  return platform::ascii_lower(parsed->scheme()) == kAppScheme &&
         platform::ascii_lower(parsed->encoded_host()) == kAppHost;
}

bool is_interface_page(std::string_view url) {
  if (is_own_app_page(url)) return true;
  const auto parsed = urls::parse_uri(url);
  // An explicit port rules out the http form, even 80, the scheme's default.
  if (!parsed || !plain_authority(*parsed) || parsed->has_port()) return false;
  return platform::ascii_lower(parsed->scheme()) == "http" &&
         platform::ascii_lower(parsed->encoded_host()) == kHttpAppHost;
}

}  // namespace zendrik::http

/*
 * Turns an already parsed authorization request into the address that starts a Yandex sign-in: it
 * checks the request's shape, rebuilds the bare origin, and packs the original path and query into
 * a single form parameter.
 */
#include "auth/auth_urls.h"

#include "auth/form_encoding.h"
#include "http/url.h"

#include <boost/url/parse.hpp>

namespace zendrik::auth::auth_urls {

[[nodiscard]] std::expected<boost::urls::url, std::string> yandex_sign_in_url(
    const boost::urls::url_view_base& authorize) {
  const bool usable = authorize.scheme_id() == boost::urls::scheme::https &&
                      authorize.has_authority() && !authorize.encoded_host().empty() &&
                      authorize.encoded_user().empty() && !authorize.has_password() &&
                      authorize.encoded_path() == "/oauth/authorize";
  if (!usable) return std::unexpected(std::string(kYandexSignInRefusal));

  std::string origin = "https://" + http::host_for_connection(authorize);
  // An empty port or 443 is dropped, so host:443 gives the same origin as the bare host, while
  // host:8443 keeps its port.
  if (authorize.has_port() && !authorize.port().empty() && authorize.port_number() != 443) {
    origin += ":" + std::to_string(authorize.port_number());
  }
  // Path and query are copied still percent-encoded, so a %26 inside the query stays an escape
  // instead of turning into a separator.
  std::string next(authorize.encoded_path());
  if (authorize.has_query()) {
    next += "?";
    next += authorize.encoded_query();
  }

  // The text must outlive the view that parsing gives.
  const std::string redirect = origin + "/api/id/auth/oauth/yandex/redirect";
  auto parsed = boost::urls::parse_absolute_uri(redirect);
  if (!parsed) return std::unexpected(parsed.error().message());
  boost::urls::url result(*parsed);
  append_form_pairs(
      result, {{"redirect_uri", origin + "/api/id/auth/oauth/yandex/callback"}, {"next", next}});
  return result;
}

}  // namespace zendrik::auth::auth_urls

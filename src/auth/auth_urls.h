// Addresses the browser sign-in opens.
#pragma once

#include <boost/url/url.hpp>

#include <expected>
#include <string>

namespace zendrik::auth::auth_urls {

inline constexpr std::string_view kYandexSignInRefusal =
    "Вход через Яндекс требует HTTPS-адрес Zendrik ID /oauth/authorize";

// Sends a Yandex sign-in through Zendrik ID's own Yandex redirect: given the
// Zendrik ID authorization request (https, a host, no user or password, the
// path exactly "/oauth/authorize"), answers
// <origin>/api/id/auth/oauth/yandex/redirect?redirect_uri=<origin>/api/id/auth/oauth/yandex/callback&next=<path?query>
// with both values form-encoded. Errors: kYandexSignInRefusal, or the URL
// parser's text.
[[nodiscard]] std::expected<boost::urls::url, std::string> yandex_sign_in_url(
    const boost::urls::url_view_base& authorize);

}  // namespace zendrik::auth::auth_urls

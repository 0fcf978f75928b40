// The Zendrik ID account documents that complete a profile: the account
// profile and the list of the account's spaces, fetched best-effort after
// the provider's user info, and their merging into one raw profile.
#pragma once

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "auth/site.h"
#include "http/client.h"

namespace zendrik::auth {

// ZENDRIK_ACCOUNT_PROFILE_URL, else ZENDRIK_PROFILE_URL, else the site
// origin + "/api/id/auth/me".
std::string account_profile_url(SiteOriginNotices& notices);
// Always the site origin + "/api/id/auth/spaces".
std::string account_spaces_url(SiteOriginNotices& notices);

// GET with the provider's Authorization and "Accept: application/json".
// Only for the provider "zendrik" (nothing else is asked); nothing when the
// request fails, the status is not 2xx or the body is not JSON.
std::optional<boost::json::value> fetch_zendrik_account_profile(SiteOriginNotices& notices,
                                                                const http::Client& client,
                                                                std::string_view provider,
                                                                const boost::json::value& token);
std::optional<boost::json::value> fetch_zendrik_account_spaces(SiteOriginNotices& notices,
                                                               const http::Client& client,
                                                               std::string_view provider,
                                                               const boost::json::value& token);

// The user info alone, or {"userinfo": …, "account": …} with an account
// profile.
boost::json::value merge_profile_payload(boost::json::value userinfo,
                                         std::optional<boost::json::value> account);

// Adds the spaces list (the answer's "spaces", else its "data", else the
// whole answer) as account.spaces when "account" is an object, else as the
// top-level "spaces" of an object; a profile that is no object stays as it
// is.
boost::json::value merge_account_spaces(boost::json::value profile,
                                        std::optional<boost::json::value> spaces);

}  // namespace zendrik::auth

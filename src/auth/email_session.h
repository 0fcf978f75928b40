// Completing an e-mail session: what a confirmed e-mail sign-in and a
// finished registration both do with the ID service's session answer. The
// refresh token goes to the credential store (under the refresh lock), the
// main window comes forward, and the interface gets the sign-in result.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <expected>
#include <string>
#include <string_view>

#include "auth/auth_state.h"
#include "http/headers.h"

namespace zendrik::auth {

// {"provider":"email","rawProfile":…,"status":"ok","token":…,"user":…}, or
// keep_refresh_token's error unchanged (the window then stays as it is). The
// token is kept under the state's refresh lock.
[[nodiscard]] std::expected<boost::json::value, std::string> complete_email_session(
    AuthState& state, const boost::json::value& answer, const http::Headers& headers);

// normalize_user(provider, profile) with its "provider" set to `provider`,
// the members kept in byte order of their keys.
boost::json::object user_record_for(std::string_view provider, const boost::json::value& profile);

}  // namespace zendrik::auth

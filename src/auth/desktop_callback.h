// Deep-link sign-in callbacks: a browser sign-in whose redirect uses one of
// the application's URL schemes waits in AuthState under its OAuth state
// until the shell hands over the URL (deep-link event or second launch).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "auth/auth_state.h"

namespace zendrik::auth {

inline constexpr std::string_view kDesktopScheme = "zendrik-desktop";
inline constexpr std::string_view kKavorentScheme = "zendrik-kavorent";

// True when the text begins with "zendrik-desktop://" or
// "zendrik-kavorent://" (exact bytes, case-sensitive).
bool is_desktop_redirect_uri(std::string_view uri);

// Stores a fresh completion channel under `oauth_state` (replacing, and so
// closing, an earlier one) and returns its waiting end. Fails with the
// poisoned-lock text when the map's lock is poisoned.
[[nodiscard]] std::expected<CallbackReceiver, std::string> register_desktop_auth_callback(
    AuthState& state, const std::string& oauth_state);

// Hands `url` to the sign-in that waits under the URL's "state" query
// parameter (the last one when repeated). True when a waiting sign-in took
// it; false for a URL that does not parse, another scheme, no "state",
// nothing waiting or a poisoned lock.
bool handle_desktop_auth_callback(AuthState& state, std::string_view url);

}  // namespace zendrik::auth

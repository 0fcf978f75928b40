// The pieces of the browser sign-in that are plain rules over texts and
// JSON: which way back a redirect URI takes, the pairs of the authorization
// URL and of the code exchange, and the checks of the callback, the token
// answer and the user info. No I/O here.
#pragma once

#include <boost/json/value.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/provider_config.h"

namespace zendrik::auth {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// How long a sign-in waits for the browser's callback, and the setting that
// can only shorten it (a positive whole number of seconds below the limit).
inline constexpr std::chrono::seconds kSignInWaitLimit{300};
inline constexpr std::string_view kSignInWaitSetting = "ZENDRIK_AUTH_WAIT_SECONDS";
// Each request after the callback (token, user info, account profile,
// spaces) gives up after this long.
inline constexpr std::chrono::seconds kSignInRequestLimit{30};

inline constexpr std::string_view kDefaultRedirectUri = "http://127.0.0.1:0/auth/callback";
inline constexpr std::string_view kDeviceName = "Zendrik Desktop";

std::chrono::seconds sign_in_wait_limit();
std::chrono::seconds sign_in_wait_limit_from(std::optional<std::string_view> setting);

enum class RedirectKind { Loopback, DeepLink, Unsupported };

// "http://127.0.0.1…" or "http://localhost…": loopback; "zendrik-desktop://…"
// or "zendrik-kavorent://…": deep link; anything else (other letter case
// included) unsupported.
RedirectKind classify_redirect_uri(std::string_view uri);

// The first non-blank string of desktop.redirectUri, auth.redirectUri,
// redirectUri in the remote sign-in configuration, untrimmed.
std::optional<std::string> configured_redirect_uri(const boost::json::value& config);

// The "config:" error for a redirect URI of no supported kind.
std::string unsupported_redirect_error(std::string_view uri);

// The authorization request's pairs, in order; login_hint only when the hint
// holds a non-blank character (sent untrimmed).
FormPairs authorization_pairs(const ProviderConfig& config, std::string_view redirect_uri,
                              std::string_view state, std::string_view challenge,
                              const std::optional<std::string>& login_hint);

// The code exchange's form pairs, in order; client_secret only when it holds
// a non-blank character.
FormPairs token_request_pairs(const ProviderConfig& config, std::string_view code,
                              std::string_view redirect_uri, std::string_view verifier);

// The authorization code of a callback URL, after the checks in order: the
// URL parses, "state" equals ours, no "error" (kind denied with
// error_description, else error), a "code" is present.
[[nodiscard]] std::expected<std::string, std::string> callback_code(std::string_view callback_url,
                                                                    std::string_view state);

// Accepted when there is no "error" key and an "access_token" key (any
// value); otherwise "auth:" + error_description / error when that is a
// string, else the fixed message.
[[nodiscard]] std::expected<void, std::string> check_token_answer(const boost::json::value& answer);

// Refused when the answer has an "error" key.
[[nodiscard]] std::expected<void, std::string> check_userinfo_answer(
    const boost::json::value& answer);

}  // namespace zendrik::auth

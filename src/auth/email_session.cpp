/*
 * Turns a session answer into the sign-in result, in an order that matters: the tokens are read,
 * the refresh token is stored, and only when that succeeds does the window appear and the result
 * get built.
 */
#include "auth/email_session.h"

#include "auth/auth_session.h"
#include "auth/records.h"
#include "auth/refresh_lock.h"
#include "window/window_modes.h"

#include <boost/json/object.hpp>

#include <algorithm>
#include <vector>

namespace zendrik::auth {

using boost::json::value;

boost::json::object user_record_for(std::string_view provider, const value& profile) {
  boost::json::object user = normalize_user(provider, profile);
  user["provider"] = provider;
  std::vector<std::string_view> keys;
  for (const auto& member : user) keys.push_back(member.key());
  std::sort(keys.begin(), keys.end());
  // A boost::json::object keeps insertion order, so the sorting shows only by filling a second
  // object key by key. The keys are views into `user`, which must not change until the copying
  // ends.
  boost::json::object ordered;
  for (std::string_view key : keys) ordered[key] = user.at(key);
  return ordered;
}

[[nodiscard]] std::expected<value, std::string> complete_email_session(
    AuthState& state, const value& answer, const http::Headers& headers) {
  value token = auth_session::email_access_token(answer);
  auto refresh_token = auth_session::response_refresh_token(headers, answer);
  {
    // Only the keeping is serialised with refreshes and sign-outs; the
    // exchange before it ran without the lock.
    RefreshLockHold hold(state.refresh_lock);
    auto kept = auth_session::keep_refresh_token(token, auth_session::RefreshProtocol::Email,
                                                 std::move(refresh_token));
    if (!kept) return std::unexpected(kept.error());
  }
  // Stays null when the answer is no object or has no "user"; the profile is then normalised from
  // null and "rawProfile" is null too.
  value raw = nullptr;
  if (const auto* object = answer.if_object()) {
    if (const auto* user = object->if_contains("user")) raw = *user;
  }
  // Derived before `raw` is moved into the result below.
  boost::json::object user = user_record_for("email", raw);

  window::show_main_window();

  boost::json::object result;
  result["provider"] = "email";
  result["rawProfile"] = std::move(raw);
  result["status"] = "ok";
  result["token"] = std::move(token);
  result["user"] = std::move(user);
  return value(std::move(result));
}

}  // namespace zendrik::auth

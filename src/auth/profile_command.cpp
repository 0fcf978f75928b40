/*
 * Answers the profile command in one pass: it resolves the provider's settings, asks the user-info
 * address with the caller's token, and joins the account profile and spaces into that answer. The
 * user record is then derived from the joined profile, and both go back together. Failures up to
 * and including the user-info check end the command with a text.
 */
#include "auth/profile_command.h"

#include "auth/account_profile.h"
#include "auth/email_session.h"
#include "auth/json_exchange.h"
#include "auth/provider_config.h"
#include "auth/tokens.h"

#include <boost/json/object.hpp>

namespace zendrik::auth {

using boost::json::value;

std::optional<std::string> userinfo_error(const value& answer) {
  const auto* object = answer.if_object();
  if (object == nullptr || !object->contains("error")) return std::nullopt;
  const value* message = object->if_contains("error_description");
  // Presence decides here, not type: {"error": "x", "error_description": null} keeps the null
  // description and so gives the fixed message, not "x". The pointer cannot be null after this
  // line, because "error" was found above.
  if (message == nullptr) message = object->if_contains("error");
  if (message->is_string()) return std::string(message->get_string());
  return std::string(kProfileUnavailable);
}

[[nodiscard]] std::expected<value, std::string> auth_profile_get(AuthProfilePayload payload,
                                                                 std::shared_ptr<AuthState> state) {
  const std::string provider = payload.provider.value_or("zendrik");
  if (!payload.token) return std::unexpected(std::string(kAuthTokenRequired));
  const value& token = *payload.token;

  auto config = provider_config(state->site_notices, provider);
  if (!config) return std::unexpected(std::move(config.error()));

  auto client = sign_in_client(kProfileRequestLimit);
  if (!client) return std::unexpected(std::move(client.error().text));
  http::Request request;
  request.url = config->userinfo_url;
  request.headers = {{"Authorization", authorization_header(provider, token)},
                     {"Accept", "application/json"}};
  // The status is not examined: only a JSON body with "error" fails.
  auto answer = exchange_json(*client, request);
  if (!answer) return std::unexpected(std::move(answer.error().text));
  if (!answer->body) return std::unexpected(answer->body_failure().text);
  if (auto error = userinfo_error(*answer->body)) return std::unexpected(std::move(*error));

  // One after the other, on the same client; each only for "zendrik".
  auto account = fetch_zendrik_account_profile(state->site_notices, *client, provider, token);
  auto spaces = fetch_zendrik_account_spaces(state->site_notices, *client, provider, token);
  value raw = merge_account_spaces(
      merge_profile_payload(std::move(*answer->body), std::move(account)), std::move(spaces));

  // Has to come before raw is moved into the result, and after the merges, so that the record can
  // draw on the account data too.
  boost::json::object user = user_record_for(provider, raw);
  // Members in byte order of their keys.
  boost::json::object result;
  result["provider"] = provider;
  result["rawProfile"] = std::move(raw);
  result["user"] = std::move(user);
  return value(std::move(result));
}

}  // namespace zendrik::auth

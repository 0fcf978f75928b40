/*
 * Trades the stored refresh credential for a new access token, or forgets it. A refresh reads and
 * decodes the keyring entry, builds the request of the credential's protocol, sends it, and stores
 * the resulting refresh token before handing back the session record. Both commands hold the
 * refresh lock from start to end, so reading, exchanging and rewriting the entry act as one step
 * towards each other.
 */
#include "auth/session_refresh.h"

#include "auth/auth_session.h"
#include "auth/form_encoding.h"
#include "auth/json_exchange.h"
#include "auth/provider_config.h"
#include "auth/refresh_lock.h"
#include "auth/secure_store.h"
#include "http/error.h"
#include "lib/errors.h"
#include "platform/text.h"

#include <fmt/format.h>
#include <boost/json/object.hpp>

namespace zendrik::auth {
namespace {

using auth_session::RefreshCredential;
using auth_session::RefreshProtocol;
using boost::json::value;

// The answer when the stored credential is of no use: absent, undecodable or rejected by the
// service.
std::string reauth() {
  return tagged_error("reauth", kSessionExpired);
}

// The refresh request of the credential's protocol.
[[nodiscard]] std::expected<http::Request, std::string> refresh_request(
    SiteOriginNotices& notices, const RefreshCredential& credential) {
  http::Request request;
  request.method = "POST";
  if (credential.protocol == RefreshProtocol::Email) {
    // Without the document the base comes from the setting or the default.
    auto config = remote_auth_config(notices);
    std::string base = zendrik_id_api_base(notices, config ? *config : value(nullptr));
    while (!base.empty() && base.back() == '/') base.pop_back();
    request.url = base + "/auth/refresh";
    // In this protocol the token travels in the cookie, and the body is just an empty JSON object.
    request.headers = {
        {"Cookie", std::string(auth_session::kRefreshCookieName) + "=" + credential.token},
        {"Accept", "application/json"},
        {"Content-Type", "application/json"}};
    request.body = "{}";
    return request;
  }
  // Unlike the e-mail branch, a failure here ends the refresh: the token address and client id
  // have no fallback.
  auto settings = provider_config(notices, "zendrik");
  if (!settings) return std::unexpected(settings.error());
  std::vector<std::pair<std::string, std::string>> form = {{"grant_type", "refresh_token"},
                                                           {"refresh_token", credential.token},
                                                           {"client_id", settings->client_id}};
  // A blank secret counts as none, and the form then goes out without the client_secret field.
  if (settings->client_secret && !platform::is_blank(*settings->client_secret))
    form.emplace_back("client_secret", *settings->client_secret);
  request.url = settings->token_url;
  request.headers = {{"Accept", "application/json"},
                     {"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = form_serialize(form);
  return request;
}

}  // namespace

[[nodiscard]] std::expected<value, std::string> auth_session_refresh(
    std::shared_ptr<AuthState> state) {
  // Taken before the entry is read. Otherwise two refreshes could send the same token; this way
  // the second reads what the first one stored.
  RefreshLockHold hold(state->refresh_lock);

  auto entry = raw_keyring_entry(auth_session::kRefreshTokenKey);
  if (!entry) return std::unexpected(entry.error());
  auto secret = entry->read();
  if (!secret) return std::unexpected(tagged_error("system", secret.error()));
  if (!*secret) return std::unexpected(reauth());
  auto credential = RefreshCredential::decode(**secret);
  if (!credential) return std::unexpected(reauth());

  auto client = sign_in_client(kRefreshRequestLimit);
  if (!client) return std::unexpected(tagged_error("system", client.error().text));
  auto request = refresh_request(state->site_notices, *credential);
  if (!request) return std::unexpected(request.error());
  auto answer = exchange_json(*client, *request);
  if (!answer) return std::unexpected(http::describe_http_error(answer.error()));
  // A missing body becomes an empty object, so the checks below handle it like an answer that
  // lacks the fields.
  const value body = answer->body.value_or(boost::json::object());

  if (answer->status < 200 || answer->status > 299) {
    // Only a recognised rejection removes the credential. After any other failure status it stays,
    // and a later refresh can try it again.
    if (auth_session::refresh_rejected(credential->protocol, body)) {
      (void)entry->remove();
      return std::unexpected(reauth());
    }
    return std::unexpected(tagged_error(
        "network", fmt::format("Не удалось продлить сессию Zendrik ID (HTTP {})", answer->status)));
  }
  const auto* object = body.if_object();
  const auto* access = object != nullptr ? object->if_contains("access_token") : nullptr;
  // Checked before anything is stored, so a success status without a usable access token leaves
  // the credential as it was.
  if (access == nullptr || !access->is_string() || platform::is_blank(access->get_string()))
    return std::unexpected(tagged_error("network", kNoNewToken));

  auto refresh_token = auth_session::response_refresh_token(answer->headers, body);
  if (!refresh_token) {
    // The e-mail protocol needs a new refresh token in each answer, while the other one may go on
    // with the token it sent.
    if (credential->protocol == RefreshProtocol::Email)
      return std::unexpected(tagged_error("network", kNoSessionExtension));
    refresh_token = credential->token;  // o_auth without rotation: written again
  }
  value record = credential->protocol == RefreshProtocol::Email
                     ? auth_session::email_access_token(body)
                     : body;
  // The caller receives the access token only once the refresh token has been kept.
  auto kept = auth_session::keep_refresh_token(record, credential->protocol, refresh_token);
  if (!kept) return std::unexpected(kept.error());
  return record;
}

[[nodiscard]] std::expected<bool, std::string> auth_session_forget(
    std::shared_ptr<AuthState> state) {
  // Waits for a running refresh to finish, so that refresh cannot write its new token back after
  // the removal.
  RefreshLockHold hold(state->refresh_lock);
  auto entry = raw_keyring_entry(auth_session::kRefreshTokenKey);
  if (!entry) return std::unexpected(entry.error());
  (void)entry->remove();
  // True whatever the removal reports; only the local entry is touched and no request is sent to
  // the service.
  return true;
}

}  // namespace zendrik::auth

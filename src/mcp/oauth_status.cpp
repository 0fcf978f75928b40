/*
 * Reports whether a server has credentials and removes them on request. A status query obtains the
 * server's session through session_for and turns its record into a small JSON object that leaves
 * the tokens out. Sign-out works in a fixed order: take the session out of the shared map, take
 * its record, delete the stored copy, and only then contact the revocation endpoint. Because the
 * network comes last, an unreachable authorization server cannot keep the tokens on this machine.
 */
#include "mcp/oauth_status.h"

#include "auth/form_encoding.h"
#include "mcp/oauth_shared.h"

#include <boost/json/object.hpp>

#include <utility>

namespace zendrik::mcp_oauth {

namespace json = boost::json;

json::value summary(const std::optional<StoredAuth>& record,
                    const std::optional<std::string>& save_error) {
  // Boost.JSON objects keep insertion order, so the order of these assignments is the order of the
  // members in the output.
  json::object status;
  if (!record) {
    status["signedIn"] = false;
    return status;
  }
  status["expiresAt"] =
      record->expires_at ? json::value(*record->expires_at) : json::value(nullptr);
  status["issuer"] = record->issuer;
  status["refreshable"] = record->refresh_token.has_value();
  if (save_error) status["saveError"] = *save_error;
  status["scope"] = record->scope ? json::value(*record->scope) : json::value(nullptr);
  status["signedIn"] = true;
  return status;
}

[[nodiscard]] std::expected<json::value, std::string> mcp_oauth_status(OAuthState& state,
                                                                       std::string_view url) {
  // Two levels to check: the outer one carries an error, the inner one is a null session, which is
  // reported as signed out and not as a failure.
  auto session = session_for(state, url);
  if (!session) return std::unexpected(session.error());
  if (!*session) return summary(std::nullopt);
  return summary((*session)->record(), (*session)->save_error());
}

// The caller must have checked that the record has a revocation endpoint, since it is dereferenced
// here without a test. True means only that a request was attempted; a refusal or a transport
// error also gives true.
bool revoke(const StoredAuth& record, const std::string& token, std::string_view hint) {
  auto client = http();
  if (!client) return false;
  FormPairs pairs = {{"token", token},
                     {"token_type_hint", std::string(hint)},
                     {"client_id", record.client.client_id}};
  http::Request request;
  request.method = "POST";
  request.url = *record.revocation_endpoint;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  // Must run before the form is serialized: for some clients it appends the secret to the pairs,
  // and the body would otherwise lack it.
  authenticate(record.client, request.headers, pairs);
  request.body = auth::form_serialize(pairs);
  // Whatever the answer, the tokens are already gone here.
  (void)client->send(request);
  return true;
}

[[nodiscard]] std::expected<void, std::string> mcp_oauth_sign_out(OAuthState& state,
                                                                  std::string_view url) {
  auto canonical = canonical_url(url);
  if (!canonical) return std::unexpected(canonical.error());
  const auto key = token_key(*canonical);
  const auto account = state.selected_account();
  // With no account selected there is nothing to remove, and that counts as success.
  if (!account) return {};

  // The map lock, then the session's: one after the other, never nested,
  // and neither held during the store calls or the revocation.
  SessionPtr removed;
  {
    auto map = state.sessions.lock();
    if (!map) return std::unexpected(std::string(kPoisonedText));
    // The account is part of the map key, so another account's session for the same server stays.
    if (auto found = (*map)->find({*account, key}); found != (*map)->end()) {
      // Moved out before the erase, so the session can still be used after the map lock is
      // released.
      removed = std::move(found->second);
      (*map)->erase(found);
    }
  }
  std::optional<StoredAuth> record;
  if (removed) record = removed->take_record();
  removed.reset();
  // A record stored by an earlier run and never loaded is revoked too.
  if (!record) record = read_json(*state.store, *account, key);
  // Comes after the read above, which needs the stored text, and before the early returns below,
  // so the stored copy is deleted even when nothing can be revoked.
  store_delete(*state.store, *account, key);

  if (!record || !record->revocation_endpoint) return {};
  // False means no HTTP client could be built, so a second attempt is skipped. A server that
  // rejects the refresh token does not stop the access token's turn.
  if (record->refresh_token && !revoke(*record, *record->refresh_token, "refresh_token")) return {};
  (void)revoke(*record, record->access_token, "access_token");
  return {};
}

}  // namespace zendrik::mcp_oauth

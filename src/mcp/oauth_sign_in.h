// Signing in to an OAuth-protected HTTP MCP server in the user's browser:
// discovery, a client registered once per authorization server (RFC 7591),
// the authorization request with PKCE (S256), the browser's redirect caught
// on a one-shot loopback listener, the code exchange, and the record kept in
// the account's secure store and token sessions.
//
// A sign-in belongs to the account selected when it starts: its place among
// the sign-ins in progress, its registration, its record and its session all
// hang off (account, server), so switching accounts during the wait neither
// moves its tokens to the other account nor cancels the other account's
// sign-in to the same server.
//
// The browser is told the outcome only once everything is done: the
// callback's connection is held through the checks, the code exchange and
// the keeping of the record, and then gets the success page or the failure
// page with the error.
//
// Everything here blocks (network, secure store, the wait of up to 300 s):
// run it on worker threads only. No lock is held while waiting.
#pragma once

#include "lib/guarded.h"
#include "mcp/oauth_discovery.h"
#include "mcp/oauth_sessions.h"

#include <boost/json/value.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zendrik::mcp_oauth {

inline constexpr std::string_view kCallbackPath = "/callback";
inline constexpr std::chrono::milliseconds kAcceptInterval{100};
inline constexpr std::size_t kCallbackReadPiece = 2048;
inline constexpr std::size_t kCallbackReadLimit = 16384;
// All the time one connection to the listener may take to send its request,
// so that a sender trickling bytes cannot hold the wait.
inline constexpr std::chrono::seconds kConnectionLimit{5};

inline constexpr std::string_view kMessagePrefix = "MCP OAuth: ";
inline constexpr std::string_view kSignInCancelled = "MCP OAuth: вход отменён";
inline constexpr std::string_view kSignInTimedOut = "MCP OAuth: время входа истекло";
inline constexpr std::string_view kSignInRefused = "MCP OAuth: вход отклонён";
inline constexpr std::string_view kOtherIssuer =
    "MCP OAuth: ответ пришёл от другого сервера авторизации";
inline constexpr std::string_view kNoCode = "MCP OAuth: браузер не вернул код";
inline constexpr std::string_view kNoAuthMethod =
    "MCP OAuth: сервер не принимает ни один способ входа приложения, который знает Zendrik";
inline constexpr std::string_view kRegistrationUnreadable =
    "MCP OAuth: ответ регистрации не разобран";
inline constexpr std::string_view kRegistrationWithoutClient =
    "MCP OAuth: регистрация не вернула client_id";
inline constexpr std::string_view kStaleLink = "Эта ссылка входа устарела.";

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The sign-ins in progress: (account, token key) -> the cancel flag of the
// one running for that server in that account.
struct SignIns {
  static constexpr std::string_view kStateName = "McpOAuthSignIns";
  explicit SignIns(std::shared_ptr<OAuthState> oauth_state) : oauth(std::move(oauth_state)) {}

  const std::shared_ptr<OAuthState> oauth;
  Guarded<std::map<std::pair<std::string, std::string>, CancelFlag>> pending;
};

// n bytes of the system's secure random generator as unpadded base64url:
// 32 bytes give 43 characters, 24 give 32.
std::string random_token(std::size_t n);

// One HTTP/1.1 answer ("200 OK", "404 Not Found", …) with a text/html body
// and "Connection: close"; a failed write is ignored.
void respond(int connection, std::string_view status, std::string_view body);

// Dynamic client registration at the discovered authorization server for
// the redirect URI, kept in the account's store under the issuer's client
// key. ("register" itself is a reserved word.)
[[nodiscard]] std::expected<Registration, std::string> register_client(
    SecretStore& store, std::string_view account, const Discovery& discovery,
    std::string_view redirect_uri);

struct SignInRequest {
  std::string account;
  std::string url;  // as the user gave it
  // The last challenge the server refused us with, if any: the sign-in
  // starts from it instead of probing the server.
  std::optional<ChallengeParams> challenge;
  CancelFlag cancel;
  std::chrono::seconds wait{300};
  SecondsClock clock;
  // Keeps the finished record; runs before the browser is told the outcome,
  // so a failure here shows as a failure there.
  std::function<std::expected<void, std::string>(const StoredAuth&)> keep;
};

// The whole flow, blocking until it ends. The record it kept, or the error.
[[nodiscard]] std::expected<StoredAuth, std::string> sign_in(SecretStore& store,
                                                             const SignInRequest& request);

// The command: the status summary of the new record, or the error. Cancels
// an earlier sign-in of the same account to the same server; brings the
// main window forward after every attempt that got as far as the flow.
[[nodiscard]] std::expected<boost::json::value, std::string> mcp_oauth_sign_in(
    SignIns& sign_ins, std::string_view url);

// Cancels the selected account's sign-in to the server, if one runs.
[[nodiscard]] std::expected<void, std::string> mcp_oauth_cancel(SignIns& sign_ins,
                                                                std::string_view url);

}  // namespace zendrik::mcp_oauth

/*
 * Signs the user in to an MCP server through the browser, with an authorization code and PKCE.
 * mcp_oauth_sign_in() puts a cancel flag into the shared pending map and calls sign_in(), which
 * discovers the authorization server, reuses or registers a client, opens the browser and waits on
 * a loopback listener. The listener must be bound before the browser opens, because its port is
 * part of the redirect URI. The callback's code is then exchanged for tokens, and only after that
 * does the waiting browser get its page. mcp_oauth_cancel() ends a running wait through the flag.
 */
#include "mcp/oauth_sign_in.h"

#include "app_config/identity.h"
#include "auth/callback_page.h"
#include "auth/form_encoding.h"
#include "auth/pkce.h"
#include "auth/secure_store.h"
#include "auth/sign_in_request.h"
#include "http/url.h"
#include "lib/json.h"
#include "loopback_http/bind.h"
#include "loopback_http/one_read.h"
#include "loopback_http/respond.h"
#include "mcp/oauth_shared.h"
#include "mcp/oauth_status.h"
#include "opener/opener.h"
#include "platform/random.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "window/window_modes.h"

#include <fmt/format.h>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <vector>

namespace zendrik::mcp_oauth {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

namespace {

// The wait serves one connection at a time, so the backlog lets others queue meanwhile. Address
// reuse lets a stored port be bound again while old connections on it are still in TIME_WAIT.
constexpr loopback_http::ListenOptions kListenOptions{.backlog = 16, .reuse_address = true};

std::string errno_text(int error) {
  return std::strerror(error);
}

std::unexpected<std::string> fail_with(std::string text) {
  return std::unexpected(std::move(text));
}

std::string trimmed_issuer(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return std::string(text);
}

// The port a stored redirect URI names explicitly; the scheme's default
// written out counts as none.
std::optional<std::uint16_t> stored_port(std::string_view redirect_uri) {
  auto url = http::parse_url(redirect_uri);
  if (!url || !url->has_port() || url->port().empty()) return std::nullopt;
  const std::uint16_t port = url->port_number();
  const std::uint16_t default_port = url->scheme_id() == boost::urls::scheme::https ? 443 : 80;
  // port_number() is 0 for a number that does not fit, and binding 0 would give a free port that
  // does not match the URI. So http with :8080 gives 8080, while :0 and :80 give nothing and
  // sign_in() registers anew.
  if (port == 0 || port == default_port) return std::nullopt;
  return port;
}

// ---- Registration -----------------------------------------------------------

std::string issuer_host(std::string_view issuer) {
  auto url = http::parse_url(issuer);
  if (!url) return {};
  return std::string(url->encoded_host());
}

[[nodiscard]] std::expected<std::string, std::string> requested_method(const AuthServer& server) {
  const auto& methods = server.token_endpoint_auth_methods_supported;
  if (!methods) return std::string("none");
  // The preference is this list's, not the server's: with client_secret_basic and
  // client_secret_post offered, client_secret_post is taken. A present but empty list ends in the
  // error, unlike an absent one.
  for (std::string_view wanted : {"none", "client_secret_post", "client_secret_basic"}) {
    if (std::find(methods->begin(), methods->end(), wanted) != methods->end())
      return std::string(wanted);
  }
  return fail_with(std::string(kNoAuthMethod));
}

// The request body: members in ascending order of their names.
std::string registration_body(std::string_view redirect_uri, std::string_view method) {
  json::object body;
  body["application_type"] = "native";
  body["client_name"] = "Zendrik Desktop";
  body["client_uri"] = app_config::kSiteOrigin;
  body["grant_types"] = json::array{"authorization_code", "refresh_token"};
  body["redirect_uris"] = json::array{json::string(redirect_uri)};
  body["response_types"] = json::array{"code"};
  body["software_id"] = "ru.zendrik.desktop";
  body["software_version"] = app_config::kVersion;
  body["token_endpoint_auth_method"] = method;
  return to_json(body);
}

const json::string* answer_string(const json::value& value, std::string_view name) {
  const auto* object = value.if_object();
  const auto* member = object ? object->if_contains(name) : nullptr;
  return member ? member->if_string() : nullptr;
}

// ---- The loopback wait ------------------------------------------------------

struct Callback {
  platform::UniqueFd connection;
  std::map<std::string, std::string> query;
};

// Reads the request in pieces until its head has ended, 16 KiB have come,
// the peer stops or fails, or the connection's time is up.
std::string read_request_head(int connection, Clock::time_point until) {
  std::string buffer;
  std::vector<char> piece(kCallbackReadPiece);
  for (;;) {
    if (buffer.find("\r\n\r\n") != std::string::npos) break;
    // Measured again each round against a fixed end, so a peer sending one byte at a time cannot
    // stretch its time. Less than a millisecond truncates to 0 and ends the read.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) break;
    pollfd fds{connection, POLLIN, 0};
    const int ready = ::poll(&fds, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t got = ::recv(connection, piece.data(), piece.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    buffer.append(piece.data(), static_cast<std::size_t>(got));
    // Checked after the append, so the buffer can pass the limit by less than one piece. What was
    // read is returned even when the head is incomplete.
    if (buffer.size() >= kCallbackReadLimit) break;
  }
  return buffer;
}

enum class Served { NotTheCallback, Callback };

// Answers a connection that is not the callback and says so; leaves the
// callback's connection open for the flow to answer.
Served serve_connection(int connection, Clock::time_point deadline, std::string_view state,
                        std::map<std::string, std::string>& query) {
  const auto until = std::min(Clock::now() + kConnectionLimit, deadline);
  const std::string head = platform::lossy_utf8(read_request_head(connection, until));
  const std::string target = loopback_http::first_line_target(head).value_or("/");
  auto url = http::parse_url("http://127.0.0.1" + target);
  if (!url) {
    respond(connection, "400 Bad Request", "");
    return Served::NotTheCallback;
  }
  if (url->encoded_path() != kCallbackPath) {
    respond(connection, "404 Not Found", "");
    return Served::NotTheCallback;
  }
  query = http::query_parameters(*url);
  const auto given = query.find("state");
  // The state ties the callback to this attempt. A tab left from an earlier one gets the
  // stale-link page and the wait goes on, so a wrong state cannot end the sign-in, not even with
  // an error parameter.
  if (given == query.end() || given->second != state) {
    respond(connection, "400 Bad Request", auth::oauth_callback_page_html(false, kStaleLink));
    return Served::NotTheCallback;
  }
  return Served::Callback;
}

// Waits for the browser's callback, answering every other connection, until
// cancelled or the deadline. The listener is closed on every way out.
[[nodiscard]] std::expected<Callback, std::string> wait_for_callback(platform::UniqueFd listener,
                                                                     std::string_view state,
                                                                     const CancelFlag& cancel,
                                                                     Clock::time_point deadline) {
  // accept4() must not block: the result of poll() is ignored, and a connection can vanish between
  // the two calls. A blocking listener would then keep the loop from seeing cancel and deadline.
  const int flags = ::fcntl(listener.get(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) < 0)
    return fail_with(errno_text(errno));
  for (;;) {
    // Looked at once per round, and an idle round lasts about kAcceptInterval at most, so a cancel
    // is noticed within that time. When the deadline has passed as well, cancellation is the
    // reported reason.
    if (cancel->load()) return fail_with(std::string(kSignInCancelled));
    if (Clock::now() >= deadline) return fail_with(std::string(kSignInTimedOut));
    pollfd fds{listener.get(), POLLIN, 0};
    (void)::poll(&fds, 1, static_cast<int>(kAcceptInterval.count()));
    platform::UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.get() < 0) {
      // These leave the listener usable: no connection yet, a signal, or a peer that left early.
      // errno has to be read before another call can change it.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
        continue;
      return fail_with(errno_text(errno));
    }
    Callback callback;
    if (serve_connection(connection.get(), deadline, state, callback.query) == Served::Callback) {
      callback.connection = std::move(connection);
      return callback;
    }
  }
}

// The checks of the callback and the code exchange.
[[nodiscard]] std::expected<StoredAuth, std::string> check_and_exchange(
    SecretStore& store, const SignInRequest& request, const Discovery& discovery,
    const Registration& client, std::string_view verifier,
    const std::map<std::string, std::string>& query, std::string_view canonical) {
  const auto value = [&](const char* name) -> const std::string* {
    const auto found = query.find(name);
    return found == query.end() ? nullptr : &found->second;
  };
  if (const auto* error = value("error")) {
    if (*error == "access_denied") return fail_with(std::string(kSignInRefused));
    const auto* description = value("error_description");
    return fail_with(fmt::format("{}{}", kMessagePrefix, description ? *description : *error));
  }
  // Checked only when the answer names an issuer. A code from another server must not be sent to
  // this token endpoint; trailing slashes make no difference.
  if (const auto* iss = value("iss");
      iss && trimmed_issuer(*iss) != trimmed_issuer(discovery.issuer))
    return fail_with(std::string(kOtherIssuer));
  const auto* code = value("code");
  if (!code) return fail_with(std::string(kNoCode));

  // redirect_uri has to be the same text as in the authorization request, and code_verifier has to
  // match the challenge sent there, or the server refuses the code.
  auto answer = token_request(discovery.server.token_endpoint, client,
                              {{"grant_type", "authorization_code"},
                               {"code", *code},
                               {"redirect_uri", client.redirect_uri},
                               {"code_verifier", std::string(verifier)},
                               {"resource", discovery.resource}});
  if (!answer) {
    const std::string& error = answer.error();
    // The server does not accept this client, so its registration is removed and the next
    // sign_in() registers a new one. This attempt still fails. Other codes, such as invalid_grant,
    // keep the registration.
    if (error.starts_with("invalid_client") || error.starts_with("unauthorized_client"))
      store_delete(store, request.account, client_key(discovery.issuer));
    return fail_with(fmt::format("MCP OAuth: токен не выдан — {}", error));
  }
  StoredAuth record{.server_url = std::string(canonical),
                    .issuer = discovery.issuer,
                    .resource = discovery.resource,
                    .scope = discovery.scope,
                    .token_endpoint = discovery.server.token_endpoint,
                    .revocation_endpoint = discovery.server.revocation_endpoint,
                    .client = client,
                    .access_token = {},
                    .refresh_token = std::nullopt,
                    .expires_at = std::nullopt};
  return apply_tokens(std::move(record), *answer,
                      request.clock ? request.clock() : system_seconds());
}

}  // namespace

std::string random_token(std::size_t n) {
  return platform::base64_url_random(n);
}

// Splits the status at its first space: "404 Not Found" becomes code 404 and reason "Not Found".
// Without a space the reason is empty; without a leading number the code stays 0.
void respond(int connection, std::string_view status, std::string_view body) {
  const auto space = status.find(' ');
  const std::string_view number = status.substr(0, space);
  std::uint16_t code = 0;
  (void)std::from_chars(number.data(), number.data() + number.size(), code);
  const std::string_view reason =
      space == std::string_view::npos ? std::string_view() : status.substr(space + 1);
  loopback_http::respond(connection, code, reason, {{"Content-Type", "text/html; charset=utf-8"}},
                         body, {.one_write = true});
}

// Obtains a client from the server and stores it under the issuer. The redirect URI has to name
// the port already being listened on, since the browser is sent there and later sign-ins try to
// bind it again.
[[nodiscard]] std::expected<Registration, std::string> register_client(
    SecretStore& store, std::string_view account, const Discovery& discovery,
    std::string_view redirect_uri) {
  const auto& endpoint = discovery.server.registration_endpoint;
  if (!endpoint)
    return fail_with(
        fmt::format("MCP OAuth: {} не регистрирует приложения сам (RFC 7591) — для "
                    "входа нужен клиент, выданный сервисом вручную",
                    issuer_host(discovery.issuer)));
  auto method = requested_method(discovery.server);
  if (!method) return fail_with(method.error());
  auto client = http();
  if (!client) return fail_with(client.error());

  http::Request request;
  request.method = "POST";
  request.url = *endpoint;
  request.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
  request.body = registration_body(redirect_uri, *method);
  auto response = client->send(request);
  if (!response)
    return fail_with(fmt::format("MCP OAuth: регистрация не удалась — {}", response.error().text));
  const int status = response->status();
  auto body = read_body(*response);
  if (!body) return fail_with(body.error());
  if (status < 200 || status > 299)
    return fail_with(fmt::format("MCP OAuth: регистрация отклонена — {}",
                                 oauth_error(static_cast<std::uint16_t>(status), *body)));

  auto answer = parse_json(*body);
  if (!answer) return fail_with(std::string(kRegistrationUnreadable));
  const auto* client_id = answer_string(*answer, "client_id");
  if (!client_id || client_id->empty()) return fail_with(std::string(kRegistrationWithoutClient));
  Registration registration;
  registration.client_id = std::string(*client_id);
  if (const auto* secret = answer_string(*answer, "client_secret"))
    registration.client_secret = std::string(*secret);
  // The server's own word wins. If "none" was requested but a secret came back, client_secret_post
  // is recorded so that the secret has a method to go with it. Otherwise the requested method
  // stays, for example client_secret_basic.
  if (const auto* kept = answer_string(*answer, "token_endpoint_auth_method"))
    registration.auth_method = std::string(*kept);
  else if (*method == "none" && registration.client_secret)
    registration.auth_method = "client_secret_post";
  else
    registration.auth_method = *method;
  registration.redirect_uri = std::string(redirect_uri);

  // Written before the client is used, so the next sign-in can find it even if this one is
  // cancelled in the browser.
  auto written = write_json(store, account, client_key(discovery.issuer), registration);
  if (!written) return fail_with(written.error());
  return registration;
}

// Runs one attempt and blocks until the browser answers, the time is up or request.cancel is set.
// request.cancel must not be null, since the wait reads it unchecked. A failure before the
// callback returns at once; after it, the browser gets a page first.
[[nodiscard]] std::expected<StoredAuth, std::string> sign_in(SecretStore& store,
                                                             const SignInRequest& request) {
  auto canonical = canonical_url(request.url);
  if (!canonical) return fail_with(canonical.error());
  auto discovery = discover(*canonical, request.challenge);
  if (!discovery) return fail_with(discovery.error());

  // A registration kept from an earlier sign-in is used when its own port
  // can be listened on again; else a new client is registered on a free one.
  std::optional<Registration> client;
  platform::UniqueFd listener;
  // A failed read, an unreadable record, a redirect URI without a usable port and a port that
  // cannot be bound all leave `client` empty and so lead to a new registration.
  if (auto stored = store_get(store, request.account, client_key(discovery->issuer));
      stored && *stored) {
    if (auto registration = registration_from_text(**stored)) {
      if (auto port = stored_port(registration->redirect_uri)) {
        if (auto bound = loopback_http::bind_loopback(*port, kListenOptions)) {
          listener = std::move(*bound);
          client = std::move(*registration);
        }
      }
    }
  }
  if (!client) {
    // Port 0 lets the system choose. Binding comes first because the real port is part of the
    // redirect URI to be registered, and the listener then stays open until the wait takes it
    // over.
    auto bound = loopback_http::bind_loopback(0, kListenOptions);
    if (!bound) return fail_with(bound.error());
    listener = std::move(*bound);
    auto port = loopback_http::bound_port(listener.get());
    if (!port) return fail_with(port.error());
    auto registered = register_client(store, request.account, *discovery,
                                      fmt::format("http://127.0.0.1:{}{}", *port, kCallbackPath));
    if (!registered) return fail_with(registered.error());
    client = std::move(*registered);
  }

  // The authorization request.
  const auth::PkcePair pkce = auth::pkce_pair();
  const std::string state = random_token(24);
  auto authorize = secure_url(discovery->server.authorization_endpoint);
  if (!authorize) return fail_with(authorize.error());
  // Only the PKCE challenge goes through the browser. The verifier stays here until
  // check_and_exchange(), so a code seen in the browser is not enough to get tokens.
  FormPairs pairs = {{"response_type", "code"},
                     {"client_id", client->client_id},
                     {"redirect_uri", client->redirect_uri},
                     {"state", state},
                     {"code_challenge", pkce.challenge},
                     {"code_challenge_method", "S256"},
                     {"resource", discovery->resource}};
  if (discovery->scope) pairs.emplace_back("scope", *discovery->scope);
  auth::append_form_pairs(*authorize, pairs);
  if (auto opened = opener::open_in_new_browser_window(authorize->buffer()); !opened)
    return fail_with(opened.error());

  // The deadline counts from the opened browser, so discovery and registration do not use up the
  // user's time.
  auto callback =
      wait_for_callback(std::move(listener), state, request.cancel, Clock::now() + request.wait);
  if (!callback) return fail_with(callback.error());

  // The browser waits on its connection until the outcome is known.
  auto record = check_and_exchange(store, request, *discovery, *client, pkce.verifier,
                                   callback->query, *canonical);
  // Runs before the page is sent, so a record that could not be kept becomes an error and the
  // browser does not report success.
  if (record && request.keep) {
    if (auto kept = request.keep(*record); !kept) record = fail_with(kept.error());
  }
  if (record) {
    respond(callback->connection.get(), "200 OK",
            auth::oauth_callback_page_html(
                true, "Можно вернуться в Zendrik Desktop. Это окно закроется само."));
    return record;
  }
  // A view into `record` or callback->query, both of which live until the page has been sent.
  std::string_view shown = record.error();
  if (callback->query.contains("error")) {
    // The service's own words about why it refused.
    const auto description = callback->query.find("error_description");
    shown =
        description != callback->query.end() ? description->second : callback->query.at("error");
  } else if (shown.starts_with(kMessagePrefix)) {
    shown.remove_prefix(kMessagePrefix.size());
  }
  respond(callback->connection.get(), "200 OK", auth::oauth_callback_page_html(false, shown));
  return record;
}

// Enters the attempt in the pending map, runs it and clears its entry again. The account is taken
// once at the start, so the tokens go to it even if another is selected while the browser is open.
[[nodiscard]] std::expected<json::value, std::string> mcp_oauth_sign_in(SignIns& sign_ins,
                                                                        std::string_view url) {
  auto canonical = canonical_url(url);
  if (!canonical) return fail_with(canonical.error());
  OAuthState& oauth = *sign_ins.oauth;
  const auto account = oauth.selected_account();
  if (!account) return fail_with(std::string(auth::kSignInForSecrets));
  // Built from the canonical address, so spellings that differ only in a trailing slash share one
  // slot.
  auto key = std::make_pair(*account, token_key(*canonical));

  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    // The lock covers only this block. Held during sign_in(), it would make mcp_oauth_cancel()
    // wait for the very attempt it is to stop.
    auto pending = sign_ins.pending.lock();
    if (!pending) return fail_with(std::string(kPoisonedText));
    auto& slot = (**pending)[key];
    // A second sign-in for the same account and server cancels the first before taking over its
    // slot.
    if (slot) slot->exchange(true);
    slot = flag;
  }

  SignInRequest request{.account = *account,
                        .url = std::string(url),
                        .challenge = oauth.challenges.find(*canonical),
                        .cancel = flag,
                        .wait = auth::sign_in_wait_limit(),
                        .clock = oauth.clock,
                        .keep = [&](const StoredAuth& record) -> std::expected<void, std::string> {
                          auto installed = install_signed_in(oauth, *account, record);
                          if (!installed) return std::unexpected(installed.error());
                          return {};
                        }};
  auto record = sign_in(*oauth.store, request);

  if (auto pending = sign_ins.pending.lock()) {
    // Comparing the flag protects a newer attempt: if B replaced A in the slot, A finds B's flag
    // and leaves the entry alone. After a cancel the entry may already be gone.
    if (auto found = (**pending).find(key); found != (**pending).end() && found->second == flag)
      (**pending).erase(found);
  }
  // Reached after success and failure alike, since the user may still be in the browser.
  window::show_main_window();
  if (!record) return fail_with(record.error());
  if (request.challenge) oauth.challenges.signed_in(*canonical, *request.challenge);
  return summary(*record);
}

// Only signals: the sign-in ends itself when its wait next looks at the flag. Having no account or
// no attempt for this address counts as success.
[[nodiscard]] std::expected<void, std::string> mcp_oauth_cancel(SignIns& sign_ins,
                                                                std::string_view url) {
  auto canonical = canonical_url(url);
  if (!canonical) return fail_with(canonical.error());
  const auto account = sign_ins.oauth->selected_account();
  if (!account) return {};
  auto pending = sign_ins.pending.lock();
  if (!pending) return fail_with(std::string(kPoisonedText));
  if (auto found = (**pending).find({*account, token_key(*canonical)});
      found != (**pending).end()) {
    found->second->exchange(true);
    (**pending).erase(found);
  }
  return {};
}

}  // namespace zendrik::mcp_oauth

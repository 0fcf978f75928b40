#include "auth/oauth_sign_in.h"

#include "auth/account_profile.h"
#include "auth/auth_session.h"
#include "auth/auth_urls.h"
#include "auth/desktop_callback.h"
#include "auth/form_encoding.h"
#include "auth/json_exchange.h"
#include "auth/loopback_callback.h"
#include "auth/pending_sign_ins.h"
#include "auth/pkce.h"
#include "auth/records.h"
#include "auth/refresh_lock.h"
#include "auth/sign_in_request.h"
#include "auth/tokens.h"
#include "http/error.h"
#include "http/url.h"
#include "lib/errors.h"
#include "opener/opener.h"
#include "platform/env.h"
#include "window/window_modes.h"

#include <boost/json/object.hpp>

#include <optional>

namespace zendrik::auth {
namespace {

using boost::json::value;

std::string system_error(std::string_view message) {
  return tagged_error("system", message);
}

std::string choose_redirect_uri(SiteOriginNotices& notices) {
  if (auto variable = platform::env_value("AUTH_REDIRECT_URI")) return *variable;
  // The document is asked only now; when it cannot be had, the default holds.
  if (auto config = remote_auth_config(notices)) {
    if (auto configured = configured_redirect_uri(*config)) return *configured;
  }
  return std::string(kDefaultRedirectUri);
}

// The way back of one run, in either form, and what ends it: the deep-link
// entry is removed and the loopback wait forgotten and its thread joined
// (listener closed) on every path out of the flow.
class WayBack {
 public:
  WayBack(std::shared_ptr<AuthState> state, std::string oauth_state)
      : state_(std::move(state)), oauth_state_(std::move(oauth_state)) {}
  ~WayBack() { end_wait(); }
  WayBack(const WayBack&) = delete;
  WayBack& operator=(const WayBack&) = delete;

  [[nodiscard]] std::expected<void, std::string> use_deep_link() {
    auto receiver = register_desktop_auth_callback(*state_, oauth_state_);
    if (!receiver) return std::unexpected(system_error(receiver.error()));
    deep_link_ = true;
    receiver_.emplace(std::move(*receiver));
    return {};
  }

  [[nodiscard]] std::expected<void, std::string> use_loopback(LoopbackRedirect redirect) {
    loopback_ = start_loopback_callback(std::move(redirect.listener), redirect.path);
    if (const auto& wait = loopback_->wait()) {
      auto id = register_loopback_wait(*state_, wait);
      if (!id) return std::unexpected(system_error(id.error()));
      loopback_id_ = *id;
    }
    return {};
  }

  // The callback URL, or the run's error.
  [[nodiscard]] std::expected<std::string, std::string> wait_for_callback(
      std::chrono::seconds limit) {
    CallbackReceiver& receiver = loopback_ ? loopback_->receiver() : *receiver_;
    auto got = receiver.recv_until(std::chrono::steady_clock::now() + limit);
    if (!got && got.error() == OneshotError::TimedOut && loopback_ && loopback_->wait() &&
        !loopback_->wait()->stop()) {
      // The browser's request arrived just as time ran out: it goes on.
      got = receiver.recv();
    }
    const bool cancelled = loopback_ && loopback_->wait() &&
                           loopback_->wait()->phase() == CallbackWait::Phase::Cancelled;
    end_wait();
    if (!got) {
      if (got.error() == OneshotError::TimedOut)
        return std::unexpected(tagged_error("timeout", kSignInTimedOut));
      if (deep_link_ || cancelled)
        return std::unexpected(tagged_error("cancelled", kSignInCancelled));
      return std::unexpected(system_error(kCallbackServerStopped));
    }
    if (!*got) return std::unexpected(system_error(got->error()));
    return std::move(**got);
  }

 private:
  void end_wait() {
    if (deep_link_) forget_desktop_auth_callback(*state_, oauth_state_);
    if (loopback_id_) forget_loopback_wait(*state_, *loopback_id_);
    loopback_id_.reset();
    if (loopback_) loopback_->finish();
  }

  std::shared_ptr<AuthState> state_;
  std::string oauth_state_;
  bool deep_link_ = false;
  std::optional<CallbackReceiver> receiver_;
  std::unique_ptr<LoopbackCallback> loopback_;
  std::optional<std::uint64_t> loopback_id_;
};

// The token answer, checked.
[[nodiscard]] std::expected<value, std::string> exchange_code(const http::Client& client,
                                                              const ProviderConfig& config,
                                                              std::string_view code,
                                                              std::string_view redirect_uri,
                                                              std::string_view verifier) {
  http::Request request;
  request.method = "POST";
  request.url = config.token_url;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = form_serialize(token_request_pairs(config, code, redirect_uri, verifier));
  auto answer = exchange_json(client, request);
  if (!answer) return std::unexpected(http::describe_http_error(answer.error()));
  if (!answer->body) return std::unexpected(http::describe_http_error(answer->body_failure()));
  auto checked = check_token_answer(*answer->body);
  if (!checked) return std::unexpected(checked.error());
  return std::move(*answer->body);
}

[[nodiscard]] std::expected<value, std::string> fetch_userinfo(const http::Client& client,
                                                               const ProviderConfig& config,
                                                               const value& token) {
  http::Request request;
  request.url = config.userinfo_url;
  request.headers = {{"Authorization", authorization_header("zendrik", token)},
                     {"Accept", "application/json"}};
  auto answer = exchange_json(client, request);
  if (!answer) return std::unexpected(http::describe_http_error(answer.error()));
  if (!answer->body) return std::unexpected(http::describe_http_error(answer->body_failure()));
  auto checked = check_userinfo_answer(*answer->body);
  if (!checked) return std::unexpected(checked.error());
  return std::move(*answer->body);
}

}  // namespace

[[nodiscard]] std::expected<value, std::string> auth_oauth_start_flow(
    std::shared_ptr<AuthState> state, const AuthPayload& payload) {
  // 1. The sign-in choice.
  const std::string choice = payload.provider.value_or("zendrik");
  if (choice != "zendrik" && choice != "yandex")
    return std::unexpected(tagged_error("config", kUnknownProvider));

  // 2. Zendrik ID's settings serve both choices.
  auto config = provider_config(state->site_notices, "zendrik");
  if (!config) return std::unexpected(config.error());

  // 3. PKCE and the OAuth state.
  const PkcePair pkce = pkce_pair();
  const std::string oauth_state = base64_url_random(24);

  // 4. The way back.
  WayBack way_back(state, oauth_state);
  std::string redirect_uri = choose_redirect_uri(state->site_notices);
  switch (classify_redirect_uri(redirect_uri)) {
    case RedirectKind::Unsupported:
      return std::unexpected(unsupported_redirect_error(redirect_uri));
    case RedirectKind::Loopback: {
      auto bound = effective_loopback_redirect_uri(redirect_uri);
      if (!bound) return std::unexpected(system_error(bound.error()));
      redirect_uri = bound->redirect_uri;
      auto started = way_back.use_loopback(std::move(*bound));
      if (!started) return std::unexpected(started.error());
      break;
    }
    case RedirectKind::DeepLink: {
      auto registered = way_back.use_deep_link();
      if (!registered) return std::unexpected(registered.error());
      break;
    }
  }

  // 5. The authorization URL: our pairs after any query it already has.
  auto authorize = http::parse_url(config->authorization_url);
  if (!authorize) return std::unexpected(tagged_error("config", authorize.error()));
  append_form_pairs(*authorize, authorization_pairs(*config, redirect_uri, oauth_state,
                                                    pkce.challenge, payload.login_hint));
  std::string to_open(authorize->buffer());

  // 6. The Yandex route wraps the finished URL.
  if (choice == "yandex") {
    auto routed = auth_urls::yandex_sign_in_url(*authorize);
    if (!routed) return std::unexpected(tagged_error("config", routed.error()));
    to_open = std::string(routed->buffer());
  }

  // 7. The browser.
  if (auto opened = opener::open_in_new_browser_window(to_open); !opened)
    return std::unexpected(system_error(opened.error()));

  // 8, 9. The wait.
  auto callback = way_back.wait_for_callback(sign_in_wait_limit());
  if (!callback) return std::unexpected(callback.error());

  // 10. The callback's checks.
  auto code = callback_code(*callback, oauth_state);
  if (!code) return std::unexpected(code.error());

  // 11, 12. The code exchange, with the client of the rest of the run.
  auto client = sign_in_client(kSignInRequestLimit);
  if (!client) return std::unexpected(system_error(client.error().text));
  auto token = exchange_code(*client, *config, *code, redirect_uri, pkce.verifier);
  if (!token) return std::unexpected(token.error());

  // 13. The refresh token goes to the credential store, never to the page.
  {
    RefreshLockHold hold(state->refresh_lock);
    auto kept = auth_session::keep_refresh_token(*token, auth_session::RefreshProtocol::OAuth,
                                                 std::nullopt);
    if (!kept) return std::unexpected(kept.error());
  }

  // 14. User info.
  auto userinfo = fetch_userinfo(*client, *config, *token);
  if (!userinfo) return std::unexpected(userinfo.error());

  // 15. Account profile and spaces, best-effort.
  auto account = fetch_zendrik_account_profile(state->site_notices, *client, "zendrik", *token);
  auto spaces = fetch_zendrik_account_spaces(state->site_notices, *client, "zendrik", *token);
  value raw = merge_account_spaces(merge_profile_payload(std::move(*userinfo), std::move(account)),
                                   std::move(spaces));

  // 16. The result.
  value user = normalize_user("zendrik", raw);
  if (auto* object = user.if_object()) (*object)["provider"] = "zendrik";
  boost::json::object result;
  result["provider"] = "zendrik";
  result["rawProfile"] = std::move(raw);
  result["token"] = std::move(*token);
  result["user"] = std::move(user);
  return value(std::move(result));
}

[[nodiscard]] std::expected<value, std::string> auth_oauth_start(AppHandle&, AuthPayload payload,
                                                                 std::shared_ptr<AuthState> state) {
  auto result = auth_oauth_start_flow(std::move(state), payload);
  window::show_main_window();
  return result;
}

}  // namespace zendrik::auth

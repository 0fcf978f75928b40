#include "mcp/http_auth.h"

#include <utility>

#include <fmt/format.h>

#include "mcp/oauth_challenges.h"
#include "mcp/oauth_sessions.h"
#include "mcp/oauth_shared.h"

namespace zendrik::mcp {

namespace {

// A signed-in server's session as the transport asks it for tokens.
class SessionTokens final : public TokenSource {
 public:
  SessionTokens(mcp_oauth::SessionPtr session, std::shared_ptr<mcp_oauth::OAuthState> oauth,
                std::string canonical)
      : session_(std::move(session)), oauth_(std::move(oauth)), canonical_(std::move(canonical)) {}
  [[nodiscard]] std::expected<std::string, std::string> access_token() override {
    return session_->access_token();
  }
  [[nodiscard]] std::expected<std::string, std::string> after_unauthorized(
      std::string_view refused) override {
    return session_->after_unauthorized(refused);
  }
  [[nodiscard]] std::optional<std::string> after_forbidden(
      const mcp_oauth::ChallengeParams& challenge) override {
    const auto record = session_->record();
    const std::string granted = record && record->scope ? *record->scope : std::string();
    if (auto wider = oauth_->challenges.step_up(canonical_, granted, challenge))
      return fmt::format(mcp_oauth::kSignInForScope, *wider);
    const auto asked = challenge.find("scope");
    return fmt::format(mcp_oauth::kScopeStillRefused,
                       asked == challenge.end() ? std::string() : asked->second);
  }

 private:
  mcp_oauth::SessionPtr session_;
  std::shared_ptr<mcp_oauth::OAuthState> oauth_;
  std::string canonical_;
};

}  // namespace

bool token_url_allowed(std::string_view url) {
  return mcp_oauth::secure_url(url).has_value();
}

std::shared_ptr<TokenSource> stored_sign_in(McpState& state, std::string_view url) {
  if (!state.oauth) return nullptr;
  auto session = mcp_oauth::session_for(*state.oauth, url);
  if (!session || !*session) return nullptr;
  auto canonical = mcp_oauth::canonical_url(url);
  if (!canonical) return nullptr;
  return std::make_shared<SessionTokens>(std::move(*session), state.oauth, std::move(*canonical));
}

ChallengeNote challenge_note(McpState& state, std::string_view url) {
  auto canonical = mcp_oauth::canonical_url(url);
  if (!state.oauth || !canonical) return {};
  return [oauth = state.oauth,
          canonical = std::move(*canonical)](const mcp_oauth::ChallengeParams& challenge) {
    oauth->challenges.remember(canonical, challenge);
  };
}

RefusalStep after_refusal(const HttpConn& conn, const http::Response& response,
                          const std::optional<std::string>& sent, bool retried) {
  using Kind = RefusalStep::Kind;
  const int status = response.status();
  if (status != 401 && status != 403) return {};
  const auto challenge = mcp_oauth::bearer_challenge(response);
  TokenSource* oauth = conn.oauth();
  if (status == 403) {
    if (!oauth || !challenge || !mcp_oauth::asks_for_scope(*challenge)) return {};
    if (auto answer = oauth->after_forbidden(*challenge)) return {Kind::fail, std::move(*answer)};
    return {};
  }
  if (challenge) conn.note_challenge(*challenge);
  if (oauth) {
    if (retried || !sent) return {Kind::fail, std::string(kSignInNeeded)};
    auto again = oauth->after_unauthorized(*sent);
    if (!again) return {Kind::fail, std::move(again.error())};
    return {Kind::retry, std::move(*again)};
  }
  if (!conn.bearer() && challenge) return {Kind::fail, std::string(kSignInNeeded)};
  return {};
}

}  // namespace zendrik::mcp

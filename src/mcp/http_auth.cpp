#include "mcp/http_auth.h"

#include <utility>

#include "mcp/oauth_sessions.h"
#include "mcp/oauth_shared.h"

namespace zendrik::mcp {

namespace {

// A signed-in server's session as the transport asks it for tokens.
class SessionTokens final : public TokenSource {
 public:
  explicit SessionTokens(mcp_oauth::SessionPtr session) : session_(std::move(session)) {}
  [[nodiscard]] std::expected<std::string, std::string> access_token() override {
    return session_->access_token();
  }
  [[nodiscard]] std::expected<std::string, std::string> after_unauthorized(
      std::string_view refused) override {
    return session_->after_unauthorized(refused);
  }

 private:
  mcp_oauth::SessionPtr session_;
};

}  // namespace

bool token_url_allowed(std::string_view url) {
  return mcp_oauth::secure_url(url).has_value();
}

bool has_bearer_challenge(std::string_view value) {
  return mcp_oauth::parse_www_authenticate(value).has_value();
}

std::shared_ptr<TokenSource> stored_sign_in(McpState& state, std::string_view url) {
  if (!state.oauth) return nullptr;
  auto session = mcp_oauth::session_for(*state.oauth, url);
  if (!session || !*session) return nullptr;
  return std::make_shared<SessionTokens>(std::move(*session));
}

}  // namespace zendrik::mcp

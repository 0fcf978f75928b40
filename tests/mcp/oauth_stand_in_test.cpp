// The OAuth MCP stand-in keeps the promises the HTTP transport's tests rely
// on: its three modes, the Bearer challenge, and the answers to a dropped
// and to an unknown session.
#include <gtest/gtest.h>

#include <string>

#include "http/client.h"
#include "mcp/oauth_shared.h"
#include "oauth_stand_in.h"

namespace zendrik::mcp_oauth {
namespace {

constexpr std::string_view kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";

struct Answer {
  int status = 0;
  std::string session_id;
  std::string challenge;
  std::string body;
};

// Sends one JSON-RPC message and flattens the reply for the assertions. A transport failure is
// recorded as a test failure and gives a default Answer with status 0, which matches no status
// expected below.
Answer post(const std::string& url, std::string_view body, const std::string& token = {},
            const std::string& session = {}) {
  auto client = http();
  EXPECT_TRUE(client);
  http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json"},
                     {"Accept", "application/json, text/event-stream"}};
  if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
  // Both headers go together: a request inside a session names the session and the protocol
  // version, while the initialize calls pass no session and send neither.
  if (!session.empty()) {
    request.headers.emplace_back("Mcp-Session-Id", session);
    request.headers.emplace_back("MCP-Protocol-Version", "2025-06-18");
  }
  request.body = std::string(body);
  auto response = client->send(request);
  // The streamed error text is evaluated only when the expectation fails, so error() is not called
  // on a successful response.
  EXPECT_TRUE(response) << response.error().text;
  if (!response) return {};
  // A missing header becomes an empty string, so the callers can test it with empty() without
  // unwrapping an optional.
  Answer answer{.status = response->status(),
                .session_id = std::string(response->header("mcp-session-id").value_or("")),
                .challenge = std::string(response->header("www-authenticate").value_or("")),
                .body = {}};
  answer.body = read_body(*response).value_or("");
  return answer;
}

// The steps share one server process and build on each other: the session id from the first
// initialize is used until the modes change, and each control call alters how the following posts
// are answered. Reordering them changes the expected statuses.
TEST(McpOAuthStandIn, ModesSessionsAndChallenges) {
  test::McpOAuthStandIn stand_in;
  const auto mcp = stand_in.url("/mcp");

  const auto started = post(mcp, kInitialize);
  ASSERT_EQ(started.status, 200) << started.body;
  ASSERT_FALSE(started.session_id.empty());
  const auto echo = post(
      mcp,
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"message":"Привет"}}})",
      {}, started.session_id);
  EXPECT_EQ(echo.status, 200);
  EXPECT_NE(echo.body.find("Echo: Привет"), std::string::npos) << echo.body;
  const auto logged = stand_in.requests("/mcp");
  // Exactly the initialize and the echo call have reached /mcp so far, so index 1 is the echo, the
  // first request that carried session headers.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[1].at("headers").at("mcp-session-id").as_string(), started.session_id);
  EXPECT_EQ(logged[1].at("headers").at("mcp-protocol-version").as_string(), "2025-06-18");

  const std::string list = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";
  // Tells apart two ways of not knowing a session: an id that was issued and then dropped gets
  // 404, one that was never issued gets 400. After staleSessions the same issued id gets 400 as
  // well, so the body text is checked too.
  stand_in.control(R"({"dropSessions":true})");
  const auto dropped = post(mcp, list, {}, started.session_id);
  EXPECT_EQ(dropped.status, 404);
  EXPECT_NE(dropped.body.find("Session not found"), std::string::npos) << dropped.body;
  EXPECT_EQ(post(mcp, list, {}, "never-issued").status, 400);
  stand_in.control(R"({"staleSessions":true})");
  const auto stale = post(mcp, list, {}, started.session_id);
  EXPECT_EQ(stale.status, 400);
  EXPECT_NE(stale.body.find("No valid session ID provided"), std::string::npos) << stale.body;

  stand_in.control(R"({"mode":"bearer","bearer":"fixed-token"})");
  EXPECT_EQ(post(mcp, kInitialize).status, 401);
  EXPECT_EQ(post(mcp, kInitialize, "fixed-token").status, 200);

  // The token accepted a moment ago in bearer mode must now be refused, and that refusal supplies
  // the challenge parsed below.
  stand_in.control(R"({"mode":"oauth"})");
  const auto refused = post(mcp, kInitialize, "fixed-token");
  EXPECT_EQ(refused.status, 401);
  const auto challenge = parse_www_authenticate(refused.challenge);
  ASSERT_TRUE(challenge) << refused.challenge;
  EXPECT_EQ(challenge->at("resource_metadata"),
            stand_in.url("/.well-known/oauth-protected-resource/mcp"));
  EXPECT_EQ(challenge->at("scope"), "mcp:tools");
  // The two minted tokens differ only in lifetime: 3600 seconds is accepted, 0 seconds is already
  // expired and gets 401.
  const auto live = stand_in.control(R"({"mint":{"clientId":"c1","expiresIn":3600}})");
  EXPECT_EQ(post(mcp, kInitialize, std::string(live.at("access_token").as_string())).status, 200);
  const auto expired = stand_in.control(R"({"mint":{"clientId":"c1","expiresIn":0}})");
  EXPECT_EQ(post(mcp, kInitialize, std::string(expired.at("access_token").as_string())).status,
            401);
}

}  // namespace
}  // namespace zendrik::mcp_oauth

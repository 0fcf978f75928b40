// What a 401 or 403 answer leads to on each kind of HTTP connection: a
// sign-in asked for, the challenge kept for it, a renewed token tried once,
// or the status passed on as it is. Raw answers of a loopback server.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "lib/json.h"
#include "mcp/http_transport.h"
#include "support/loopback_server.h"

namespace zendrik::mcp {
namespace {

namespace json = boost::json;
using mcp_oauth::ChallengeParams;
using zendrik::test::Exchange;
using zendrik::test::LoopbackServer;
using zendrik::test::RecordedRequest;

// A sign-in whose token "old" is renewed to "new" after a 401, and whose
// answer to a refused scope is written down and given back.
class SignedIn final : public TokenSource {
 public:
  // Holds a copy of each challenge given to after_forbidden, in call order, so a case can check
  // both that the connection asked here and that it did not.
  std::vector<ChallengeParams> forbidden;
  std::expected<std::string, std::string> access_token() override { return current_; }
  std::expected<std::string, std::string> after_unauthorized(std::string_view) override {
    // The switch ignores which token was refused, so a second call would give "new" again. The
    // bound on retries must come from the connection, which "refused twice" checks by its two
    // POSTs.
    current_ = "new";
    return current_;
  }
  std::optional<std::string> after_forbidden(const ChallengeParams& challenge) override {
    forbidden.push_back(challenge);
    // at() needs a "scope" in the challenge, so the plain 403 case also relies on the connection
    // not asking here when no scope was named.
    return "step up " + challenge.at("scope");
  }

 private:
  std::string current_ = "old";
};

struct Answer {
  int status;
  std::string challenge;  // the WWW-Authenticate value, if any
};

TEST(McpHttpRefusals, EachConnectionAnswersARefusalAsItsAuthorisationAllows) {
  enum class Kind { none, bearer, sign_in };
  const std::string named =
      R"(Bearer resource_metadata="https://as.example/.well-known/oauth-protected-resource", scope="a")";
  const std::string more = R"(Bearer error="insufficient_scope", scope="b")";
  struct Case {
    std::string what;
    Kind kind;
    std::vector<Answer> answers;  // one per POST, the last one repeated
    std::string expected;
    std::optional<ChallengeParams> kept;  // by the connection's note
    std::vector<ChallengeParams> forbidden;
    std::size_t posts;
  };
  const ChallengeParams named_params = {
      {"resource_metadata", "https://as.example/.well-known/oauth-protected-resource"},
      {"scope", "a"}};
  const ChallengeParams more_params = {{"error", "insufficient_scope"}, {"scope", "b"}};
  // Several cases share an answer and differ only in the kind of connection. The 401 in `named`
  // gives kSignInNeeded and a kept challenge when there is no token, but the bare status and
  // nothing kept when a fixed bearer was sent.
  const std::vector<Case> cases = {
      {"no token, a late 401",
       Kind::none,
       {{401, named}},
       "error " + std::string(kSignInNeeded),
       named_params,
       {},
       1},
      {"no token, a 401 without Bearer",
       Kind::none,
       {{401, "Basic realm=\"x\""}},
       "error MCP HTTP 401: refused",
       std::nullopt,
       {},
       1},
      {"no token, a 403 for scope",
       Kind::none,
       {{403, more}},
       "error MCP HTTP 403: refused",
       std::nullopt,
       {},
       1},
      {"a fixed bearer refused",
       Kind::bearer,
       {{401, named}},
       "error MCP HTTP 401: refused",
       std::nullopt,
       {},
       1},
      {"signed in, a 403 for scope",
       Kind::sign_in,
       {{403, more}},
       "error step up b",
       std::nullopt,
       {more_params},
       1},
      {"signed in, a plain 403",
       Kind::sign_in,
       {{403, ""}},
       "error MCP HTTP 403: refused",
       std::nullopt,
       {},
       1},
      {"signed in, a 401 then a 403 for scope",
       Kind::sign_in,
       {{401, named}, {403, more}},
       "error step up b",
       named_params,
       {more_params},
       2},
      {"signed in, refused twice",
       Kind::sign_in,
       {{401, named}},
       "error " + std::string(kSignInNeeded),
       named_params,
       {},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t seen = 0;
    LoopbackServer server([&](const RecordedRequest&, Exchange& exchange) {
      // The index stops at the last answer: with {401, 403} two POSTs get answers 0 and 1, while
      // with a lone 401 both POSTs of "refused twice" get answer 0.
      const Answer& answer = c.answers[std::min(seen++, c.answers.size() - 1)];
      zendrik::test::HeaderList headers;
      // An empty challenge leaves the header out altogether, so "a plain 403" is an answer without
      // WWW-Authenticate rather than one with an empty value.
      if (!answer.challenge.empty()) headers.emplace_back("WWW-Authenticate", answer.challenge);
      exchange.respond(answer.status, std::move(headers), "refused");
    });
    // Made anew for each case so that the token starts as "old" and the list starts empty. It
    // exists for the other kinds too, where the check on `forbidden` then shows it stayed unused.
    auto tokens = std::make_shared<SignedIn>();
    std::optional<ChallengeParams> kept;
    // The note writes to `kept` by reference, so `kept` has to be declared before the connection
    // in order to outlive it.
    HttpConn conn(server.url("/mcp"),
                  c.kind == Kind::bearer ? std::optional<std::string>("fixed") : std::nullopt,
                  c.kind == Kind::sign_in ? tokens : nullptr,
                  [&](const ChallengeParams& challenge) { kept = challenge; });
    const Reply answer = call_http(conn, "tools/list", json::object{}, std::chrono::seconds(60));
    EXPECT_EQ(answer ? "result " + to_sorted_json(*answer) : "error " + answer.error(), c.expected);
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(tokens->forbidden, c.forbidden);
    // The count tells a retry from a first answer: a 401 with a sign-in must lead to exactly one
    // more POST, and a 403 to none.
    EXPECT_EQ(server.requests().size(), c.posts);
  }
}

}  // namespace
}  // namespace zendrik::mcp

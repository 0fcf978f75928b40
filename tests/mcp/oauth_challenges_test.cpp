// What the refusals of a server leave for its next sign-in: the challenge
// of a 401 as it came, and for a 403 that asks for more scope the union of
// the granted and the asked scopes, asked for by one sign-in only.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mcp/oauth_challenges.h"

namespace zendrik::mcp_oauth {
namespace {

constexpr std::string_view kServer = "https://example.com/mcp";
const std::string kMetadata = "https://example.com/.well-known/oauth-protected-resource/mcp";

ChallengeParams forbidden(std::string scope) {
  return {{"error", "insufficient_scope"}, {"scope", std::move(scope)}};
}

TEST(OAuthChallenges, ScopesAreJoinedAsSetsInTheOrderGrantedThenAsked) {
  struct Case {
    std::string granted, asked, joined;
    bool covered;
  };
  const std::vector<Case> cases = {
      {"mcp:tools", "mcp:admin", "mcp:tools mcp:admin", false},
      {"a b", "b a", "a b", true},
      {"  a   b ", "c  a", "a b c", false},
      {"", "a b a", "a b", false},
      {"a", "", "a", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.granted + " | " + c.asked);
    EXPECT_EQ(scope_union(c.granted, c.asked), c.joined);
    EXPECT_EQ(scope_covers(c.granted, c.asked), c.covered);
  }
}

// One server's refusals and sign-ins in order; after each step, whether a
// sign-in is asked for and what it would start from.
TEST(OAuthChallenges, A403AsksForOneSignInWithTheWiderScopeAndNoMore) {
  struct Step {
    std::string what;
    enum { refused_401, refused_403, signed_in } kind;
    std::string granted;  // the token's scope, for a 403
    ChallengeParams challenge;
    bool asks_sign_in;
    std::optional<std::string> next_scope;  // of what the next sign-in starts from
  };
  const std::vector<Step> steps = {
      {"a late 401",
       Step::refused_401,
       "",
       {{"resource_metadata", kMetadata}, {"scope", "a"}},
       true,
       "a"},
      {"signed in with it", Step::signed_in, "", {}, false, "a"},
      {"a 403 for b", Step::refused_403, "a", forbidden("b"), true, "a b"},
      {"the same 403 before any sign-in", Step::refused_403, "a", forbidden("b"), true, "a b"},
      {"signed in with a b", Step::signed_in, "", {}, false, "a b"},
      {"b refused again though asked for", Step::refused_403, "a", forbidden("b"), false, "a b"},
      {"a 403 for c is new", Step::refused_403, "a b", forbidden("c"), true, "a b c"},
  };
  Challenges challenges;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    bool asks = false;
    switch (step.kind) {
      case Step::refused_401:
        challenges.remember(kServer, step.challenge);
        asks = true;
        break;
      case Step::refused_403:
        asks = challenges.step_up(kServer, step.granted, step.challenge);
        break;
      case Step::signed_in: challenges.signed_in(kServer, challenges.find(kServer).value()); break;
    }
    EXPECT_EQ(asks, step.asks_sign_in);
    const auto next = challenges.find(kServer);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->at("scope"), step.next_scope);
    EXPECT_EQ(next->at("resource_metadata"), kMetadata) << "a 403 without one keeps the 401's";
  }
  EXPECT_FALSE(challenges.find("https://example.com/other"));
}

TEST(OAuthChallenges, ARefusalDuringASignInIsLeftForTheNextOne) {
  Challenges challenges;
  challenges.remember(kServer, {{"scope", "a"}});
  const auto started_from = challenges.find(kServer).value();
  ASSERT_TRUE(challenges.step_up(kServer, "a", forbidden("b")));
  challenges.signed_in(kServer, started_from);
  EXPECT_TRUE(challenges.step_up(kServer, "a", forbidden("b")))
      << "the sign-in that ended never asked for b";
}

}  // namespace
}  // namespace zendrik::mcp_oauth

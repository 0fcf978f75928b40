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
    std::optional<std::string> asked;       // the scope a 403 asks a sign-in for
    std::optional<std::string> next_scope;  // of what the next sign-in starts from
  };
  const auto none = std::nullopt;
  const ChallengeParams named = {{"resource_metadata", kMetadata}, {"scope", "a"}};
  const std::vector<Step> steps = {
      {"a late 401", Step::refused_401, "", named, none, "a"},
      {"signed in with it", Step::signed_in, "", {}, none, "a"},
      {"a 403 for b", Step::refused_403, "a", forbidden("b"), "a b", "a b"},
      {"the same 403 before any sign-in", Step::refused_403, "a", forbidden("b"), "a b", "a b"},
      {"signed in with a b", Step::signed_in, "", {}, none, "a b"},
      {"b refused again though asked for", Step::refused_403, "a", forbidden("b"), none, "a b"},
      {"a 403 for c is new", Step::refused_403, "a b", forbidden("c"), "a b c", "a b c"},
  };
  Challenges challenges;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    std::optional<std::string> asked;
    if (step.kind == Step::refused_401) challenges.remember(kServer, step.challenge);
    if (step.kind == Step::refused_403)
      asked = challenges.step_up(kServer, step.granted, step.challenge);
    if (step.kind == Step::signed_in)
      challenges.signed_in(kServer, challenges.find(kServer).value());
    EXPECT_EQ(asked, step.asked);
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
  ASSERT_EQ(challenges.step_up(kServer, "a", forbidden("b")), "a b");
  challenges.signed_in(kServer, started_from);
  EXPECT_EQ(challenges.step_up(kServer, "a", forbidden("b")), "a b")
      << "the sign-in that ended never asked for b";
}

}  // namespace
}  // namespace zendrik::mcp_oauth

// The Bearer challenges HTTP MCP servers answered our requests with, kept
// per server so that a sign-in starts from what the server really asked
// for. Some servers accept an unauthenticated initialize and only refuse a
// later request; probing them with an initialize would answer "no sign-in
// needed" while the user cannot use them. And a server that asks for a
// wider scope (403 insufficient_scope) must get a sign-in with that scope,
// once: a second refusal after such a sign-in is an error, not another
// sign-in.
#pragma once

#include "lib/guarded.h"
#include "mcp/oauth_shared.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zendrik::mcp_oauth {

// Begins as the sign-in-needed text, so the interface offers the sign-in.
inline constexpr std::string_view kSignInForScope =
    "MCP OAuth: нужно войти в сервис — нужны права {}";
inline constexpr std::string_view kScopeStillRefused =
    "MCP OAuth: сервис не дал доступа и после нового входа — не хватает прав {}";

// The scope tokens of `granted`, then those of `asked` it lacks, joined by
// one space (OAuth scopes are space-separated sets).
std::string scope_union(std::string_view granted, std::string_view asked);
// Whether every scope token of `asked` is among those of `held`.
bool scope_covers(std::string_view held, std::string_view asked);

// Whether a challenge says the token lacks scope.
bool asks_for_scope(const ChallengeParams& challenge);

class Challenges {
 public:
  // The challenge of a 401, replacing what was kept for the server.
  void remember(std::string_view canonical_server, ChallengeParams challenge);

  // After a 403 insufficient_scope to a token granted `granted`: keeps the
  // challenge with the union of both scopes for the next sign-in and
  // answers that union, or answers nothing when a sign-in since the last
  // such refusal already asked for all of it (signing in again would loop).
  std::optional<std::string> step_up(std::string_view canonical_server, std::string_view granted,
                                     ChallengeParams challenge);

  // What the next sign-in to the server starts from, if anything was kept.
  std::optional<ChallengeParams> find(std::string_view canonical_server);

  // A sign-in that started from `used` finished: a later refusal of the
  // same scope no longer leads to another sign-in.
  void signed_in(std::string_view canonical_server, const ChallengeParams& used);

 private:
  struct Kept {
    ChallengeParams challenge;
    // A sign-in asked for the challenge's scope since it was kept.
    bool answered = false;
  };
  Guarded<std::map<std::string, Kept, std::less<>>> kept_;
};

}  // namespace zendrik::mcp_oauth

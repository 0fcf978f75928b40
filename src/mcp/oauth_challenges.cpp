/*
 * Keeps the latest Bearer challenge per server and decides whether a refusal over scope should
 * lead to another sign-in. remember and step_up store an unanswered entry, find hands a copy to
 * the sign-in, and signed_in marks the entry answered if it still equals that copy; step_up reads
 * the mark to stop a loop. Each lookup and its change run inside one call on the guarded map.
 */
#include "mcp/oauth_challenges.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace zendrik::mcp_oauth {

namespace {

// The views point into `scope`, which must outlive them. Repeated spaces yield no empty tokens: "a
// b" gives "a" and "b".
std::vector<std::string_view> scope_tokens(std::string_view scope) {
  std::vector<std::string_view> tokens;
  for (std::size_t at = 0; at < scope.size();) {
    const std::size_t space = std::min(scope.find(' ', at), scope.size());
    if (space > at) tokens.push_back(scope.substr(at, space - at));
    at = space + 1;
  }
  return tokens;
}

std::string_view scope_of(const ChallengeParams& challenge) {
  const auto found = challenge.find("scope");
  return found == challenge.end() ? std::string_view() : std::string_view(found->second);
}

}  // namespace

// "a b" and "b c" give "a b c".
std::string scope_union(std::string_view granted, std::string_view asked) {
  std::vector<std::string_view> tokens = scope_tokens(granted);
  for (const auto token : scope_tokens(asked))
    if (std::ranges::find(tokens, token) == tokens.end()) tokens.push_back(token);
  std::string joined;
  for (const auto token : tokens) {
    if (!joined.empty()) joined += ' ';
    joined += token;
  }
  return joined;
}

// An empty `asked` is covered by anything, even by an empty `held`.
bool scope_covers(std::string_view held, std::string_view asked) {
  const auto have = scope_tokens(held);
  return std::ranges::all_of(scope_tokens(asked), [&](std::string_view token) {
    return std::ranges::find(have, token) != have.end();
  });
}

bool asks_for_scope(const ChallengeParams& challenge) {
  const auto error = challenge.find("error");
  return error != challenge.end() && error->second == "insufficient_scope";
}

void Challenges::remember(std::string_view canonical_server, ChallengeParams challenge) {
  (void)kept_.with([&](auto& kept) {
    kept.insert_or_assign(std::string(canonical_server), Kept{std::move(challenge), false});
  });
}

std::optional<std::string> Challenges::step_up(std::string_view canonical_server,
                                               std::string_view granted,
                                               ChallengeParams challenge) {
  const std::string wider = scope_union(granted, scope_of(challenge));
  return kept_.with_or(
      [&](auto& kept) -> std::optional<std::string> {
        const auto found = kept.find(canonical_server);
        // With "a b" kept and answered, a token granted "a" and asked for "b" gets nothing; asked
        // for "c", the union "a b c" is not covered and a new sign-in follows.
        if (found != kept.end() && found->second.answered &&
            scope_covers(scope_of(found->second.challenge), wider))
          return std::nullopt;
        challenge["scope"] = wider;
        // A 403 often names no metadata document; the one a 401 named still
        // leads to the authorization server.
        if (found != kept.end() && !challenge.contains("resource_metadata"))
          if (const auto named = found->second.challenge.find("resource_metadata");
              named != found->second.challenge.end())
            challenge.insert(*named);
        // Comes after the metadata is copied, because it overwrites the entry `found` points to.
        // The new entry starts unanswered.
        kept.insert_or_assign(std::string(canonical_server), Kept{std::move(challenge), false});
        return wider;
      },
      std::nullopt);
}

std::optional<ChallengeParams> Challenges::find(std::string_view canonical_server) {
  return kept_.with_or(
      [&](auto& kept) -> std::optional<ChallengeParams> {
        const auto found = kept.find(canonical_server);
        if (found == kept.end()) return std::nullopt;
        return found->second.challenge;
      },
      std::nullopt);
}

// `used` must be passed as find returned it: all its parameters are compared, not just the scope.
void Challenges::signed_in(std::string_view canonical_server, const ChallengeParams& used) {
  (void)kept_.with([&](auto& kept) {
    const auto found = kept.find(canonical_server);
    // A refusal that came in during the sign-in stays unanswered.
    if (found != kept.end() && found->second.challenge == used) found->second.answered = true;
  });
}

}  // namespace zendrik::mcp_oauth

// Keys and records of the MCP sign-in: the store key names, the stored text
// of both records, the strict reader, and how a token answer is folded into
// the stored credentials.
#include <gtest/gtest.h>

#include <string>

#include "lib/json.h"
#include "mcp/oauth_shared.h"
#include "mcp/oauth_tokens.h"

namespace zendrik::mcp_oauth {
namespace {

// Tests the conversions behind stored sign-ins as plain functions, with no network and no secret
// store. Each call of sample() returns a new record, which the tests write to text, read back,
// damage in one place or update from a token answer. Two of its optional members are empty and the
// others filled, so both forms appear in the stored text.
StoredAuth sample() {
  return StoredAuth{.server_url = "https://mcp.example.com/mcp",
                    .issuer = "https://auth.example.com",
                    .resource = "https://mcp.example.com/mcp",
                    .scope = std::nullopt,
                    .token_endpoint = "https://auth.example.com/token",
                    .revocation_endpoint = std::nullopt,
                    .client = {.client_id = "client-1",
                               .client_secret = "s3cret",
                               .auth_method = "client_secret_basic",
                               .redirect_uri = "http://127.0.0.1:4711/callback"},
                    .access_token = "at-1",
                    .refresh_token = "rt-1",
                    .expires_at = 1'700'000'000};
}

// Canonicalizes first, as token_key is given a canonical address. A failed conversion is recorded
// by the expectation; the fallback merely lets the helper return a value.
std::string token_key_of(std::string_view address) {
  auto canonical = canonical_url(address);
  EXPECT_TRUE(canonical) << address;
  return token_key(canonical.value_or(""));
}

TEST(OAuthRecords, KeysNameOneServerOrIssuer) {
  // The suffix is the first 24 hex digits of the SHA-256 of "abc". Changing the hash or its length
  // would leave entries stored under the old names unreachable.
  EXPECT_EQ(hashed("mcpOAuth.token", "abc"), "mcpOAuth.token.ba7816bf8f01cfea414140de");
  const auto key = token_key_of("https://mcp.example.com/mcp");
  // Outer spaces, the case of scheme and host, the default port 443, trailing slashes and a
  // fragment make no difference to the key. A query does, as the next check shows.
  for (const char* same : {" https://MCP.example.com:443/mcp/ ", "https://mcp.example.com/mcp#x",
                           "HTTPS://mcp.example.com/mcp//"})
    EXPECT_EQ(token_key_of(same), key) << same;
  EXPECT_NE(token_key_of("https://mcp.example.com/mcp?tenant=2"), key);
  // Issuers lose trailing slashes too, but unlike server addresses they keep their letter case, so
  // two spellings of a host are two issuers.
  EXPECT_EQ(client_key("https://auth.example.com//"), client_key("https://auth.example.com"));
  EXPECT_NE(client_key("https://Auth.example.com"), client_key("https://auth.example.com"));
  EXPECT_TRUE(client_key("x").starts_with("mcpOAuth.client."));
}

TEST(OAuthRecords, StoredTextKeepsDeclaredOrderAndWritesNulls) {
  auto record = sample();
  // Compared character by character: member order and explicit nulls are part of the stored
  // format, not a detail of the writer.
  EXPECT_EQ(record_text(record),
            R"({"serverUrl":"https://mcp.example.com/mcp","issuer":"https://auth.example.com",)"
            R"("resource":"https://mcp.example.com/mcp","scope":null,)"
            R"("tokenEndpoint":"https://auth.example.com/token","revocationEndpoint":null,)"
            R"("client":{"clientId":"client-1","clientSecret":"s3cret",)"
            R"("authMethod":"client_secret_basic","redirectUri":"http://127.0.0.1:4711/callback"},)"
            R"("accessToken":"at-1","refreshToken":"rt-1","expiresAt":1700000000})");
  EXPECT_EQ(stored_auth_from_text(record_text(record)), record);
  // Empties members that were filled and fills one that was empty, so the round trip covers both
  // states of each.
  record.client.client_secret.reset();
  record.refresh_token.reset();
  record.expires_at.reset();
  record.scope = "read";
  EXPECT_EQ(stored_auth_from_text(record_text(record)), record);
  // A client registration stored by itself uses the same members as the one nested in a sign-in
  // record.
  EXPECT_EQ(registration_from_text(record_text(record.client)), record.client);
}

TEST(OAuthRecords, ReaderRefusesWhatIsNotExactlyARecord) {
  const auto good = record_text(sample());
  // Works on a copy and changes the first match. The expectation catches a pattern that no longer
  // occurs in the text, which would otherwise make replace throw.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  // A single fault makes the whole record unreadable: a missing required member, a wrong type, a
  // negative, fractional or quoted expiry, a member named twice, or text cut before its last
  // brace.
  const std::string unreadable[] = {
      replaced(R"("accessToken":"at-1",)", ""),
      replaced(R"("serverUrl":"https://mcp.example.com/mcp")", R"("serverUrl":5)"),
      replaced(R"("expiresAt":1700000000)", R"("expiresAt":-1)"),
      replaced(R"("expiresAt":1700000000)", R"("expiresAt":1.5)"),
      replaced(R"("expiresAt":1700000000)", R"("expiresAt":"1700000000")"),
      replaced(R"("refreshToken":"rt-1")", R"("refreshToken":7)"),
      replaced(R"("authMethod":"client_secret_basic",)", ""),
      replaced(R"("client":{)", R"("client":[]")"),
      replaced(R"("issuer")", R"("accessToken":"other","issuer")"),
      good.substr(0, good.size() - 1),
      "",
      "[]",
  };
  for (const auto& text : unreadable) EXPECT_EQ(stored_auth_from_text(text), std::nullopt) << text;
  // Unknown members are ignored, whatever their type, and the rest reads as before.
  EXPECT_EQ(stored_auth_from_text(replaced(R"("issuer")", R"("extra":[1],"issuer")")), sample());
}

TEST(OAuthRecords, TokenAnswersAreFoldedIntoTheRecord) {
  // A fixed time makes the expiry predictable: 1'000 plus an expires_in of 30 gives 1'030.
  constexpr std::uint64_t now = 1'000;
  struct Case {
    std::string answer;
    std::string access;
    std::optional<std::string> refresh;
    std::optional<std::uint64_t> expires;
    std::optional<std::string> scope;
  };
  // Without a usable refresh_token the old rt-1 stays. An expires_in that is absent, negative or
  // quoted clears the old expiry instead of keeping it, while 0 counts as a value and gives 1'000.
  // An access_token that is not a string leaves an empty one.
  const Case cases[] = {
      {R"({"access_token":"n","refresh_token":"r2","expires_in":30,"scope":"a b"})", "n", "r2",
       1'030, "a b"},
      {R"({"access_token":"n"})", "n", "rt-1", std::nullopt, std::nullopt},
      {R"({"access_token":"n","expires_in":-5,"refresh_token":null})", "n", "rt-1", std::nullopt,
       std::nullopt},
      {R"({"access_token":"n","expires_in":"30"})", "n", "rt-1", std::nullopt, std::nullopt},
      {R"({"access_token":"n","expires_in":0})", "n", "rt-1", 1'000, std::nullopt},
      {R"({"access_token":7})", "", "rt-1", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto updated = apply_tokens(sample(), parse_json(c.answer).value(), now);
    EXPECT_EQ(updated.access_token, c.access) << c.answer;
    EXPECT_EQ(updated.refresh_token, c.refresh) << c.answer;
    EXPECT_EQ(updated.expires_at, c.expires) << c.answer;
    EXPECT_EQ(updated.scope, c.scope) << c.answer;
    EXPECT_EQ(updated.client, sample().client) << c.answer;
  }
  const auto far = apply_tokens(
      sample(), parse_json(R"({"access_token":"n","expires_in":18446744073709551615})").value(),
      now);
  // Adding 1'000 to the largest 64-bit value would wrap to 999, a time long past; the sum stops at
  // the maximum instead.
  EXPECT_EQ(far.expires_at, UINT64_MAX);
}

}  // namespace
}  // namespace zendrik::mcp_oauth

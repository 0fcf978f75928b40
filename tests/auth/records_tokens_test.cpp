// The pure record and token functions against the JSON fixture tables.
#include "app_config/identity.h"
#include "auth/base64url.h"
#include "auth/records.h"
#include "auth/tokens.h"
#include "fixture_json.h"

namespace zendrik::auth {
namespace {

using boost::json::value;
using test::auth_fixture;
using test::text_of;

// Replaces only the first "{site}" and returns a text without the marker unchanged. An expected
// record that held the marker twice would keep the second one and fail to match.
std::string with_site(std::string text) {
  const std::string marker = "{site}";
  if (auto at = text.find(marker); at != std::string::npos)
    text.replace(at, marker.size(), app_config::kSiteOrigin);
  return text;
}

// Each fixture row is one case: a provider name and a raw profile go in, and the whole normalized
// record must match.
TEST(Records, NormalizeUserTable) {
  const value fixture = auth_fixture("profiles.json");
  for (const value& row : fixture.at("cases").as_array()) {
    const std::string name = text_of(row.at("name"));
    const auto record = normalize_user(text_of(row.at("provider")), row.at("profile"));
    // Both sides are serialized with sorted keys, so member order in the fixture has no effect.
    // The site origin is filled in after serializing, wherever in the record the marker stands.
    EXPECT_EQ(to_sorted_json(record), with_site(to_sorted_json(row.at("expected")))) << name;
  }
}

TEST(Records, CandidateSearchOrder) {
  auto profile = parse_json(R"({"data":{"user":{"a":1}},"result":{"profile":{"a":2}},"me":7})");
  ASSERT_TRUE(profile);
  // the profile, me (a number still counts as present), data, data.user, result.profile
  EXPECT_EQ(profile_candidates(*profile).size(), 5u);
  // Two candidates hold "a", and data.user comes before result.profile, so 1 wins over 2. Both are
  // numbers, so the string lookup finds nothing. A missing key gives JSON null here, but nullopt
  // from the string variant.
  EXPECT_EQ(to_json(first_profile_value(*profile, {"a"})), "1");
  EXPECT_EQ(first_profile_string(*profile, {"a"}), std::nullopt);
  EXPECT_EQ(to_json(first_profile_value(*profile, {"missing"})), "null");
}

TEST(Tokens, PayloadTable) {
  const value fixture = auth_fixture("tokens.json");
  for (const value& row : fixture.at("cases").as_array()) {
    const std::string name = text_of(row.at("name"));
    const value& payload = row.at("payload");
    // The "token" and "header" columns are optional and a row without them skips those checks.
    // "claims" and "claim" must be present, where null means that no result is expected. A row
    // with "header" needs "yandex" too, because at() throws on a missing key.
    if (const auto* token = row.as_object().if_contains("token")) {
      EXPECT_EQ(access_token_from_payload(payload), text_of(*token)) << name;
    }
    if (const auto* header = row.as_object().if_contains("header")) {
      EXPECT_EQ(authorization_header("zendrik", payload), text_of(*header)) << name;
      // Only the exact name "yandex" takes the OAuth scheme.
      EXPECT_EQ(authorization_header("Yandex", payload), text_of(*header)) << name;
      EXPECT_EQ(authorization_header("yandex", payload), text_of(row.at("yandex"))) << name;
    }
    const auto claims = jwt_claims(payload);
    if (row.at("claims").is_null()) {
      EXPECT_FALSE(claims.has_value()) << name;
    } else {
      // A fatal check, because the next line dereferences the optional.
      ASSERT_TRUE(claims.has_value()) << name;
      EXPECT_EQ(to_sorted_json(*claims), to_sorted_json(row.at("claims"))) << name;
    }
    const auto claim = jwt_claim_string(payload, {"tenant_key", "tenant_slug"});
    if (row.at("claim").is_null()) {
      EXPECT_EQ(claim, std::nullopt) << name;
    } else {
      EXPECT_EQ(claim, text_of(row.at("claim"))) << name;
    }
  }
}

// Two six-bit letters carry twelve bits, so four are left over after one byte and must be zero.
// "YQ" is 011000 010000, which gives 01100001 ("a") and 0000. "YR" ends in 0001 and is refused.
TEST(Base64Url, Strictness) {
  struct Row {
    std::string_view input;
    // In both result columns nullopt means the input is refused, while an empty string is a
    // successful decode of no bytes.
    std::optional<std::string> unpadded;  // decode_base64url_unpadded
    std::optional<std::string> trailing;  // decode_base64url_trailing_padding
  } rows[] = {
      {"", "", ""},
      {"YQ", "a", "a"},
      {"YQ==", std::nullopt, "a"},
      {"YWI", "ab", "ab"},
      {"YWI=", std::nullopt, "ab"},
      {"YWJj", "abc", "abc"},
      {"Y", std::nullopt, std::nullopt},      // length 1 mod 4
      {"YWJjZ", std::nullopt, std::nullopt},  // length 1 mod 4
      {"YR", std::nullopt, std::nullopt},     // non-zero trailing bits
      {"YWJ", std::nullopt, std::nullopt},    // non-zero trailing bits
      {"-_8", std::string("\xfb\xff", 2), std::string("\xfb\xff", 2)},
      {"+/8", std::nullopt, std::nullopt},   // the standard alphabet is refused
      {"YQ=a", std::nullopt, std::nullopt},  // "=" only at the end
      {"Y Q", std::nullopt, std::nullopt},
      {"YQ\n", std::nullopt, std::nullopt},
      {"=", std::nullopt, ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(decode_base64url_unpadded(row.input), row.unpadded) << row.input;
    EXPECT_EQ(decode_base64url_trailing_padding(row.input), row.trailing) << row.input;
  }
}

}  // namespace
}  // namespace zendrik::auth

// Reading the stored refresh credential and stamping token records, against
// the fixture tables.
#include "auth/auth_session.h"
#include "fixture_json.h"

namespace zendrik::auth::auth_session {
namespace {

using boost::json::value;
using test::auth_fixture;
using test::text_of;

// A null "token" in the fixture marks a secret that must not decode. Those rows end at the
// continue, before anything dereferences the missing credential.
TEST(RefreshCredential, DecodeTable) {
  const value fixture = auth_fixture("refresh.json");
  for (const value& row : fixture.at("decode").as_array()) {
    const std::string name = text_of(row.at("name"));
    const auto credential = RefreshCredential::decode(text_of(row.at("secret")));
    if (row.at("token").is_null()) {
      EXPECT_FALSE(credential.has_value()) << name;
      continue;
    }
    ASSERT_TRUE(credential.has_value()) << name;
    EXPECT_EQ(credential->token, text_of(row.at("token"))) << name;
    EXPECT_EQ(protocol_name(credential->protocol), text_of(row.at("protocol"))) << name;
  }
}

TEST(RefreshCredential, EncodesCompactlyTokenFirst) {
  auto encoded = RefreshCredential{"t\"1", RefreshProtocol::Email}.encode();
  ASSERT_TRUE(encoded);
  // The exact text matters: token first, no blanks, quotes escaped. The sign-in flow tests compare
  // the same form with what the keyring holds.
  EXPECT_EQ(*encoded, R"({"token":"t\"1","protocol":"email"})");
  encoded = RefreshCredential{"abc", RefreshProtocol::OAuth}.encode();
  ASSERT_TRUE(encoded);
  // The OAuth protocol is spelled "o_auth" in the stored text, and decoding must accept that
  // spelling again.
  EXPECT_EQ(*encoded, R"({"token":"abc","protocol":"o_auth"})");
  auto back = RefreshCredential::decode(*encoded);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->token, "abc");
  EXPECT_EQ(back->protocol, RefreshProtocol::OAuth);
}

TEST(RefreshCredential, StampTable) {
  const value fixture = auth_fixture("refresh.json");
  for (const value& row : fixture.at("stamp").as_array()) {
    // Stamping changes the record in place, so it works on a copy of the constant fixture value.
    value record = row.at("before");
    stamp_access_expiry(record, 1700000000);
    EXPECT_EQ(to_sorted_json(record), to_sorted_json(row.at("after"))) << text_of(row.at("name"));
  }
}

TEST(RefreshCredential, ExpiresAtIsAnInteger) {
  value record = boost::json::object{{"expires_in", 3600}};
  stamp_access_expiry(record, 1700000000);
  const value& at = record.at("expires_at");
  // 1700000000 + 3600 must stay an integer. Boost.JSON writes a double of this size with an
  // exponent, so the text check below would fail as well.
  EXPECT_TRUE(at.is_int64() || at.is_uint64());
  EXPECT_EQ(to_json(at), "1700003600");
}

}  // namespace
}  // namespace zendrik::auth::auth_session

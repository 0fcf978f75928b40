// The plain rules of the e-mail sign-in, registration, profile and account
// API commands: the legal record's form check, the account API's allow-list
// and normalisation, the user-info error rule, and the argument records as
// the dispatcher reads them (object and positional forms). No network: the
// calls that pass the reader stop at the command's first check.
#include "auth/account_api.h"
#include "auth/account_api_policy.h"
#include "auth/account_commands.h"
#include "auth/auth_payload.h"
#include "auth/profile_command.h"
#include "auth/registration.h"
#include "auth/registration_legal.h"
#include "lib/catalogue.h"
#include "lib/command_table.h"
#include "lib/dispatch_fixture.h"
#include "lib/json.h"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <string>

namespace zendrik::auth {
namespace {

// Exactly 64 lower-case hex digits, a form the digest check accepts. The rows below cut, extend or
// alter copies of it, so one wrong character is the only fault in such a row.
const std::string kHex(64, 'a');

// The fields are filled by position: accepted flag, version and two digests for the terms, then
// the same four for the profile consent. Several neighbours share a type, so a swapped pair would
// still compile. The consent flag is false, which lets the first row prove that a refused consent
// leaves the record valid.
RegistrationLegalChoice valid_legal() {
  return {true, "2025-01", kHex, kHex, false, "2025-02", kHex, kHex};
}

// validate() gives one error, the first in the order acceptance, editions, digests. Rows that
// break several fields at once hold that order in place; rows that break a single field show that
// the check covers that field.
TEST(RegistrationLegal, ValidateInOrder) {
  struct Row {
    std::string what;
    RegistrationLegalChoice legal;
    std::string error;  // empty: valid
  };
  // Every call begins with a new valid record, so a row differs from it only by what its lambda
  // changes, and nothing carries over from one row to the next.
  auto with = [](auto change) {
    RegistrationLegalChoice legal = valid_legal();
    change(legal);
    return legal;
  };
  const std::string upper(64, 'F');
  const Row rows[] = {
      {"valid, profile consent refused", valid_legal(), ""},
      {"upper-case digests", with([&](auto& l) { l.terms_hash = l.consent_pdf_hash = upper; }), ""},
      {"terms refused first, even with everything else wrong",
       RegistrationLegalChoice{false, " ", "x", "", true, "", "", ""}, std::string(kAcceptTerms)},
      {"terms version of spaces", with([](auto& l) { l.terms_version = "  \t"; }),
       std::string(kEditionMissing)},
      {"consent version of a no-break space", with([](auto& l) { l.consent_version = "\u00a0"; }),
       std::string(kEditionMissing)},
      {"editions before digests", with([](auto& l) {
         // Two faults in one record: an empty version and a one-character digest. The edition
         // error must win, which would fail if the digests were checked first.
         l.consent_version = "";
         l.terms_hash = "x";
       }),
       std::string(kEditionMissing)},
      {"63 digits", with([](auto& l) { l.terms_hash.pop_back(); }),
       std::string(kEditionUnverifiable)},
      {"65 digits", with([](auto& l) { l.terms_pdf_hash += "a"; }),
       std::string(kEditionUnverifiable)},
      {"a letter beyond f", with([](auto& l) { l.consent_hash[10] = 'g'; }),
       std::string(kEditionUnverifiable)},
      {"64 bytes with a two-byte letter",
       with([](auto& l) { l.consent_pdf_hash = std::string(62, 'a') + "é"; }),
       std::string(kEditionUnverifiable)},
  };
  for (const auto& row : rows) {
    // A valid record is mapped to an empty string to match the empty error column; error() is read
    // only when validation failed.
    const auto got = row.legal.validate();
    EXPECT_EQ(got ? std::string() : got.error(), row.error) << row.what;
  }
}

// Compares the serialised text, not a parsed value, so a renamed, missing or reordered key fails.
// The digest of capital B's must come out as it went in, because the check accepts upper case and
// sending does not fold it.
TEST(RegistrationLegal, SentWithItsEightKeysInOrder) {
  RegistrationLegalChoice legal = valid_legal();
  legal.terms_hash = std::string(64, 'B');
  EXPECT_EQ(to_json(legal.to_json()),
            R"({"terms_accepted":true,"terms_version":"2025-01","terms_hash":")" +
                std::string(64, 'B') + R"(","terms_pdf_hash":")" + kHex +
                R"(","profile_consent":false,"consent_version":"2025-02","consent_hash":")" + kHex +
                R"(","consent_pdf_hash":")" + kHex + R"("})");
}

// The ten allowed rows cover nine forms, as two of them are session ids under the same DELETE
// form. The refused rows vary the method, the letter case, the id's length and alphabet, and add a
// query or a fragment.
TEST(AccountApiPolicy, AllowsExactlyTheNineForms) {
  // The longest id that passes. With one more letter it has 129 characters and the row expects a
  // refusal; at the other end, an id of no characters is refused too.
  const std::string id128(128, 'a');
  struct Row {
    std::string method, path;
    bool allowed;
  } rows[] = {
      {"GET", "oauth/providers", true},
      {"GET", "security/activity", true},
      {"PUT", "profile", true},
      {"PUT", "password", true},
      {"POST", "me/delete", true},
      {"POST", "me/delete/code", true},
      {"POST", "sessions/revoke-others", true},
      {"POST", "password/reset/request", true},
      {"DELETE", "sessions/" + id128, true},
      {"DELETE", "sessions/Ab0-_z", true},
      {"DELETE", "sessions/" + id128 + "a", false},
      {"DELETE", "sessions/", false},
      {"DELETE", "sessions", false},
      {"DELETE", "sessions/a.b", false},
      {"DELETE", "sessions/a/b", false},
      {"DELETE", "sessions/é", false},
      {"GET", "profile", false},
      {"POST", "oauth/providers", false},
      {"PATCH", "profile", false},
      {"HEAD", "oauth/providers", false},
      {"get", "oauth/providers", false},
      {"GET", "OAuth/providers", false},
      {"GET", "oauth/providers?x=1", false},
      {"GET", "oauth/providers#top", false},
      {"GET", "", false},
  };
  // allows() does no normalising of its own: "get" is refused here although account_api_method
  // would turn it into "GET". Callers therefore have to normalise the method and path before they
  // ask.
  for (const auto& row : rows)
    EXPECT_EQ(account_api_policy::allows(row.method, row.path), row.allowed)
        << row.method << " " << row.path;
}

TEST(AccountApiPolicy, MethodAndPathNormalisation) {
  EXPECT_EQ(account_api_method("get"), "GET");
  EXPECT_EQ(account_api_method("dElEtE"), "DELETE");
  EXPECT_EQ(account_api_method(" get "), " GET ") << "nothing trimmed";
  EXPECT_EQ(account_api_method("gét"), "GéT") << "only ASCII letters";
  // All slashes at both ends go, not just one, while the slash between the segments stays.
  EXPECT_EQ(account_api_path("//oauth/providers//"), "oauth/providers");
  // The spaces are the outermost characters here, so the slashes no longer stand at an end and are
  // kept as well.
  EXPECT_EQ(account_api_path(" /profile/ "), " /profile/ ") << "white space stays";
  // A path made of slashes alone ends up empty, and the table above refuses GET with an empty
  // path.
  EXPECT_EQ(account_api_path("/"), "");
  EXPECT_EQ(account_api_path("sessions/x/"), "sessions/x");
}

// A body is an error only if it is an object with an "error" key; the key's presence decides, so
// null counts. When "error_description" is present it alone supplies the text: "" is passed on as
// "", and 5 gives the fixed text even though "error" holds a usable string. Without a description,
// "error" is used if it is a string.
TEST(ProfileCommand, UserInfoErrorRule) {
  struct Row {
    std::string body;
    // Unset and empty mean different things: nullopt is a body without an error, "" is an error
    // whose text is empty.
    std::optional<std::string> error;
  } rows[] = {
      {R"({"sub":"1"})", std::nullopt},
      {R"({"message":"unauthorized"})", std::nullopt},
      {R"(["error"])", std::nullopt},
      {R"({"error":null})", std::string(kProfileUnavailable)},
      {R"({"error":"invalid_token"})", "invalid_token"},
      {R"({"error":"invalid_token","error_description":""})", ""},
      {R"({"error":"invalid_token","error_description":5})", std::string(kProfileUnavailable)},
      {R"({"error":3,"error_description":"Токен отозван"})", "Токен отозван"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(userinfo_error(*parse_json(row.body)), row.error) << row.body;
}

// ---- The argument records through the dispatcher --------------------------------

class AccountArguments : public ::testing::Test {
 protected:
  // Builds the real command table from the built-in catalogue, so the texts tested below come from
  // the same reader and registrations as in the program. Commands are registered before freeze().
  void SetUp() override {
    auto catalogue = parse_catalogue(builtin_catalogue_text());
    ASSERT_TRUE(catalogue);
    table_ = std::make_unique<CommandTable>(std::move(*catalogue));
    register_account_commands(*table_);
    // A failed ASSERT in SetUp makes gtest skip the test body. The first entry of errors() is read
    // only when the check fails, so an empty list is not indexed.
    ASSERT_TRUE(table_->errors().empty()) << table_->errors()[0];
    table_->freeze();
    states_.manage(std::make_shared<AuthState>());
  }
  // Turns an answer into one comparable string. A success gets the prefix "ok: ", so it cannot
  // pass for an expected error text, and an error that is not a string becomes "?".
  std::string error_of(std::string_view name, std::string_view args) {
    const Answer answer = test::dispatch_once(*table_, app_, name, args);
    if (answer.ok) return "ok: " + to_json(answer.value);
    return answer.value.is_string() ? std::string(answer.value.get_string()) : "?";
  }

  // Declared ahead of app_, which is constructed from it; members are built in declaration order.
  StateRegistry states_;
  HeadlessApp app_{states_};
  std::unique_ptr<CommandTable> table_;
};

// A payload given as an array must have exactly as many items as its record has fields, at the
// nested level too: `[true]` for legal is refused with the field's name in front. The accepted
// rows prove the reader let them through by the later error they reach. For example
// `[null,null,"a@b",null,null]` is asked for the code, so the third item was read as the e-mail.
TEST_F(AccountArguments, PositionalFormsAtTheirLengthOnly) {
  // The legal record in its positional form, with well-formed digests and both versions set, so it
  // also passes the form check and the e-mail check is the one that answers.
  const std::string legal8 = R"([true,"v1",")" + kHex + R"(",")" + kHex + R"(",false,"v2",")" +
                             kHex + R"(",")" + kHex + R"("])";
  struct Row {
    std::string command, payload, error;
  } rows[] = {
      // Accepted: the command's own first check answers.
      {"auth_email_start", "[null,null,null,null,null]", "validation:Введите email"},
      {"auth_email_confirm", R"([null,null,"a@b",null,null])", "validation:Введите код из письма"},
      {"auth_register_email_start", "[null,null,null,null,null,null,null]",
       "validation:Введите email"},
      {"auth_register_complete", "[null,null,null,null,null,null," + legal8 + "]",
       "validation:Введите email"},
      {"auth_profile_get", R"(["zendrik",null])", "Auth token is required"},
      {"account_api_request", "[null,null,null,null]", "Нужно войти в Zendrik ID"},
      // Refused by the reader.
      {"auth_email_start", "[null,null,null,null]",
       "invalid args `payload` for command `auth_email_start`: expected an array of 5 fields, "
       "found 4 items"},
      {"auth_email_confirm", "[null,null,null,null,null,null]",
       "invalid args `payload` for command `auth_email_confirm`: expected an array of 5 fields, "
       "found 6 items"},
      {"auth_register_email_confirm", "[null,null,null,null,null,null]",
       "invalid args `payload` for command `auth_register_email_confirm`: expected an array of 7 "
       "fields, found 6 items"},
      {"auth_register_complete", "[null,null,null,null,null,null,[true]]",
       "invalid args `payload` for command `auth_register_complete`: field `legal`: expected an "
       "array of 8 fields, found 1 items"},
      {"auth_profile_get", R"(["zendrik"])",
       "invalid args `payload` for command `auth_profile_get`: expected an array of 2 fields, "
       "found 1 items"},
      {"auth_profile_get", R"({"provider":5,"token":"t"})",
       "invalid args `payload` for command `auth_profile_get`: field `provider`: expected a "
       "string, found an integer"},
      {"account_api_request", "[null,null,null]",
       "invalid args `payload` for command `account_api_request`: expected an array of 4 fields, "
       "found 3 items; expected struct AccountApiPayload"},
      {"account_api_request", R"("GET oauth/providers")",
       "invalid args `payload` for command `account_api_request`: invalid type: a string, "
       "expected struct AccountApiPayload"},
      {"account_api_request", R"({"token":"t","method":5})",
       "invalid args `payload` for command `account_api_request`: field `method`: expected a "
       "string, found an integer; expected struct AccountApiPayload"},
      {"account_api_request", R"({"token":"t","path":["profile"]})",
       "invalid args `payload` for command `account_api_request`: field `path`: expected a "
       "string, found an array; expected struct AccountApiPayload"},
  };
  // The payload is inserted as raw JSON, which is what lets a row be an array, an object or a bare
  // string.
  for (const auto& row : rows)
    EXPECT_EQ(error_of(row.command, R"({"payload":)" + row.payload + "}"), row.error)
        << row.command << " " << row.payload;
}

// Unlike the outer payload, whose absent fields are accepted and left to the command's checks, the
// legal record must have all eight keys with the right types. Each key is tried twice, first
// removed and then set to null.
TEST_F(AccountArguments, LegalRecordNeedsEveryKeyOfItsType) {
  const std::string keys[] = {"terms_accepted", "terms_version",   "terms_hash",
                              "terms_pdf_hash", "profile_consent", "consent_version",
                              "consent_hash",   "consent_pdf_hash"};
  const std::string base = R"({"terms_accepted":true,"terms_version":"v1","terms_hash":")" + kHex +
                           R"(","terms_pdf_hash":")" + kHex +
                           R"(","profile_consent":false,"consent_version":"v2","consent_hash":")" +
                           kHex + R"(","consent_pdf_hash":")" + kHex + R"("})";
  // The full record passes the reader and the form check: the e-mail check answers.
  EXPECT_EQ(error_of("auth_register_complete", R"({"payload":{"legal":)" + base + "}}"),
            "validation:Введите email");
  for (const auto& key : keys) {
    // Taken by value because the parse result is a temporary that is gone after this statement.
    auto legal = parse_json(base)->as_object();
    legal.erase(key);
    const std::string got =
        error_of("auth_register_complete", R"({"payload":{"legal":)" + to_json(legal) + "}}");
    // The path in the text goes from the outer field to the inner one, so the interface can tell
    // which key is absent.
    EXPECT_EQ(got,
              "invalid args `payload` for command `auth_register_complete`: field `legal`: "
              "field `" +
                  key + "`: missing field")
        << key;
    // Parsed again, since the key was erased above. Only the start of the text is compared, as
    // what follows it is not pinned here.
    legal = parse_json(base)->as_object();
    legal[key] = nullptr;  // null is no string or boolean
    EXPECT_TRUE(
        error_of("auth_register_complete", R"({"payload":{"legal":)" + to_json(legal) + "}}")
            .starts_with("invalid args `payload`"))
        << key;
  }
  auto swapped = parse_json(base)->as_object();
  // The word "true" as a string is not converted to a boolean.
  swapped["terms_accepted"] = "true";
  EXPECT_EQ(error_of("auth_register_complete", R"({"payload":{"legal":)" + to_json(swapped) + "}}"),
            "invalid args `payload` for command `auth_register_complete`: field `legal`: field "
            "`terms_accepted`: expected a boolean, found a string");
}

}  // namespace
}  // namespace zendrik::auth

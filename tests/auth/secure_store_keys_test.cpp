// How keys and accounts become entry names, without touching a store.
#include "auth/secure_store.h"

#include <gtest/gtest.h>

namespace zendrik::auth {
namespace {

// Prefixes are compared exactly, so a leading blank or a capital letter makes an ordinary key.
// Reserved is the narrower group: a "reziv-history-mcp:" key is global but not reserved, while
// "zendrik-id." is reserved even with nothing after it.
TEST(SecureStoreKeys, GlobalAndReservedKeys) {
  EXPECT_TRUE(is_global_key("zendrik-id.refresh-token"));
  EXPECT_TRUE(is_global_key("reziv-history-mcp:acc:ws:up"));
  EXPECT_FALSE(is_global_key(" zendrik-id.refresh-token"));
  EXPECT_FALSE(is_global_key("Zendrik-id.x"));
  EXPECT_TRUE(is_reserved_key("zendrik-id."));
  EXPECT_FALSE(is_reserved_key("reziv-history-mcp:x"));
  EXPECT_FALSE(is_reserved_key(" zendrik-id.refresh-token"));
}

TEST(SecureStoreKeys, QualifyingAccounts) {
  // Exactly as long as the limit allows, so one more letter must be refused while blanks around it
  // must not count.
  const std::string max(kMaxAccountBytes, 'a');
  // "ж" is two bytes: 128 of them make 256 bytes, 129 make 258.
  std::string cyrillic_max, cyrillic_over;
  for (int i = 0; i < 128; ++i) cyrillic_max += "ж";
  cyrillic_over = cyrillic_max + "ж";
  struct Row {
    std::optional<std::string> account;
    // The trimmed account, or nullopt where the account does not qualify: missing, blank, too long
    // or with a colon, which is also the separator inside scoped names.
    std::optional<std::string> expected;
  } rows[] = {
      {std::nullopt, std::nullopt},
      {"alice", "alice"},
      {" \t alice\u00a0\n", "alice"},  // Unicode White_Space trimmed
      {"\u3000bob\u2029", "bob"},
      {"a:b", std::nullopt},
      {"", std::nullopt},
      {"\u00a0 ", std::nullopt},
      {max, max},
      {max + "a", std::nullopt},
      {"  " + max + "  ", max},  // the limit counts after trimming
      {cyrillic_max, cyrillic_max},
      {cyrillic_over, std::nullopt},
  };
  for (const Row& row : rows) {
    // The view points into the row's own string, which outlives the call.
    std::optional<std::string_view> account;
    if (row.account) account = *row.account;
    EXPECT_EQ(qualifying_account(account), row.expected) << row.account.value_or("(none)");
  }
}

TEST(SecureStoreKeys, ScopingAndTheRememberedAccount) {
  auto state = std::make_shared<AuthState>();
  RememberedAccount& remembered = state->secret_account;
  // Passing no account clears the remembered one, so the checks below start without any.
  ASSERT_TRUE(secure_store_account(std::nullopt, state));
  // An ordinary key needs an account, given or remembered. Global keys keep their bare name and
  // ignore the account, even when one is passed.
  EXPECT_EQ(scoped_secret_key(remembered, "k", std::nullopt), std::nullopt);
  EXPECT_EQ(scoped_secret_key(remembered, "zendrik-id.refresh-token", "bob"),
            "zendrik-id.refresh-token");
  EXPECT_EQ(scoped_secret_key(remembered, "reziv-history-mcp:x", std::nullopt),
            "reziv-history-mcp:x");
  // Only the account is trimmed. The key keeps its blanks, so " k " and "k" name different
  // entries.
  EXPECT_EQ(scoped_secret_key(remembered, " k ", " bob "), "account:bob: k ");

  // The account qualifies here, so the blank key alone causes the refusal. The next call has a
  // good key but no account and gets the sign-in text instead.
  auto entry = keyring_entry_for(remembered, "   ", "bob");
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error(), kSecretKeyRequired);
  entry = keyring_entry_for(remembered, "k");
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error(), kSignInForSecrets);

  remember_secret_account(remembered, " alice ");
  EXPECT_EQ(remembered_secret_account(remembered), "alice");
  remember_secret_account(remembered, "a:b");  // does not qualify: nothing changes
  remember_secret_account(remembered, std::nullopt);
  EXPECT_EQ(remembered_secret_account(remembered), "alice");
  // An account that does not qualify falls back to the remembered one instead of failing.
  EXPECT_EQ(scoped_secret_key(remembered, "k", "a:b"), "account:alice:k");
  entry = keyring_entry_for(remembered, "modelProviders.x.apiKey");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->service(), "Zendrik Desktop");
  EXPECT_EQ(entry->user(), "account:alice:modelProviders.x.apiKey");

  // This differs from remember_secret_account, which ignores an account that does not qualify.
  // Here "a:b" wipes "alice", so the old account's secrets are no longer reached by default.
  ASSERT_TRUE(secure_store_account(std::string("a:b"), state));  // clears
  EXPECT_EQ(remembered_secret_account(remembered), std::nullopt);
  ASSERT_TRUE(secure_store_account(std::string(" carol"), state));
  EXPECT_EQ(remembered_secret_account(remembered), "carol");
  ASSERT_TRUE(secure_store_account(std::nullopt, state));
  EXPECT_EQ(remembered_secret_account(remembered), std::nullopt);
}

TEST(SecureStoreKeys, ReservedKeysAreRefusedBeforeAnythingChanges) {
  auto state = std::make_shared<AuthState>();
  RememberedAccount& remembered = state->secret_account;
  ASSERT_TRUE(secure_store_account(std::nullopt, state));
  // "dave" would qualify and could be remembered, so the last check of this test shows that the
  // reserved key is refused before the account is taken over, for get, set and delete alike.
  auto got = secure_store_get("zendrik-id.refresh-token", std::string("dave"), state);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), kReservedKeyText);
  auto set =
      secure_store_set({std::string("zendrik-id.x"), std::string("v"), std::string("dave")}, state);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), kReservedKeyText);
  auto deleted = secure_store_delete("zendrik-id.refresh-token", std::string("dave"), state);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), kReservedKeyText);
  EXPECT_EQ(remembered_secret_account(remembered), std::nullopt);  // "dave" was not remembered
}

}  // namespace
}  // namespace zendrik::auth

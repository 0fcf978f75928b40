// The chat-store commands through the command table, as the shell calls them.
#include <memory>

#include "lib/dispatch_fixture.h"
#include "lib/json.h"
#include "lib/startup.h"
#include "memory_store/commands.h"
#include "store_fixture.h"

namespace zendrik::memory_store::test {
namespace {

// The binding test loops over this list, so a further chat-store command is checked for mode and
// callers only once its name is added here.
constexpr const char* kCommands[] = {"chat_store_write", "chat_store_import", "chat_store_list",
                                     "chat_store_read", "chat_store_clear"};

// Each test gets a newly built command table and runs it against the inherited `app_`, so a call
// passes through argument decoding before any store code.
class ChatStoreCommands : public StoreTest {
 protected:
  // A failed assertion here is fatal, and GoogleTest then skips the test body, so the tests may
  // dereference `table_` without a check.
  void SetUp() override {
    auto built = build_command_table(builtin_catalogue_text(), register_commands);
    ASSERT_TRUE(built) << built.error();
    table_ = std::move(*built);
  }

  Answer call(std::string_view name, std::string_view args) {
    return zendrik::test::dispatch_once(*table_, app_, name, args);
  }

  std::unique_ptr<CommandTable> table_;
};

// Who may call them is the shell's admission, from the catalogue's callers
// column; the refusal of other callers is tested with the shell.
TEST_F(ChatStoreCommands, AreBoundAsyncAndOnlyForTheMainPage) {
  for (const char* name : kCommands) {
    EXPECT_TRUE(table_->is_bound(name)) << name;
    const auto* row = table_->catalogue().find(name);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->mode, CommandMode::Async) << name;
    EXPECT_EQ(row->callers, CallerScope::Main) << name;
  }
}

TEST_F(ChatStoreCommands, WriteListReadRoundTrip) {
  Answer a = call("chat_store_write",
                  R"({"account":"ana","chatId":"c1","messages":[{"role":"user","content":"hi"}]})");
  ASSERT_TRUE(a.ok) << to_json(a.value);
  EXPECT_EQ(a.value, true);
  // Neither entry carries messages. Both ids are answered, yet the list below still has one chat,
  // and c1 keeps the message written above.
  a = call("chat_store_import", R"({"account":"ana","chats":[{"chatId":"c1"},{"chatId":"c2"}]})");
  ASSERT_TRUE(a.ok) << to_json(a.value);
  EXPECT_EQ(a.value, boost::json::parse(R"(["c1","c2"])"));
  a = call("chat_store_list", R"({"account":"ana"})");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value.as_array().size(), 1u);
  a = call("chat_store_read", R"({"account":"ana","chatId":"c1"})");
  ASSERT_TRUE(a.ok);
  // Boost.JSON compares objects without regard to key order, so only the keys and values have to
  // match what was written.
  EXPECT_EQ(a.value, boost::json::parse(R"([{"content":"hi","role":"user"}])"));
  a = call("chat_store_clear", R"({"account":"ana"})");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value, true);
}

TEST_F(ChatStoreCommands, ArgumentErrorsComeBeforeTheStore) {
  Answer a = call("chat_store_write", R"({"account":"ana","chatId":"c1","messages":{"0":"x"}})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value,
            "invalid args `messages` for command `chat_store_write`: expected an array, found an "
            "object");
  a = call("chat_store_read", R"({"account":"ana"})");
  EXPECT_FALSE(a.ok);
  // The data folder doubles as the witness that both refused calls stopped at their arguments. The
  // check has to stay ahead of any call in this test that may reach the store.
  EXPECT_FALSE(std::filesystem::exists(temp_.path() / "data")) << "the store ran";

  // A blank account is still a well-formed string, so it passes decoding and is refused with a
  // plain message, without the `invalid args` prefix.
  a = call("chat_store_list", R"({"account":"  "})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "Account is required");
}

}  // namespace
}  // namespace zendrik::memory_store::test

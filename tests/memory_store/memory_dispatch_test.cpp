// memory_search and memory_read through the command table and the shell's
// admission, as the interface calls them.
#include <memory>

#include "lib/dispatch_fixture.h"
#include "lib/json.h"
#include "lib/startup.h"
#include "memory_store/commands.h"
#include "search_fixture.h"
#include "shell/admission.h"

namespace zendrik::memory_store::test {
namespace {

// Runs the commands against the search fixture's store, so chats written with `write_chat` can be
// found through the command table.
class MemoryCommands : public SearchTest {
 protected:
  void SetUp() override {
    // The base fixture is prepared first; the override would otherwise replace its setup entirely.
    SearchTest::SetUp();
    auto built = build_command_table(builtin_catalogue_text(), register_commands);
    ASSERT_TRUE(built) << built.error();
    table_ = std::move(*built);
  }

  Answer call(std::string_view name, std::string_view args) {
    return zendrik::test::dispatch_once(*table_, app_, name, args);
  }

  std::unique_ptr<CommandTable> table_;
};

// The chat is written directly and then queried by command. The plural "Кактусы" finds "кактус"
// because the query is cut to a stem and matched as a prefix. Messages count from 0 in a
// reference, so the second one is "chat:alpha#1".
TEST_F(MemoryCommands, SearchAndReadAnswerTheirJson) {
  write_chat("alpha", {"привет", "кактус цветёт", "ответ"});
  // An explicit null is accepted for each optional argument; the later calls leave some of them
  // out instead.
  Answer a = call("memory_search", R"({"account":"ana","query":"Кактусы","kinds":null,
                                       "exclude":null,"limit":null})");
  ASSERT_TRUE(a.ok) << to_json(a.value);
  ASSERT_EQ(a.value.as_array().size(), 1u);
  const auto& hit = a.value.as_array()[0].as_object();
  EXPECT_EQ(hit.at("ref"), "chat:alpha#1");
  EXPECT_EQ(hit.at("snippet"), "«кактус» цветёт");
  // Checks the JSON kind as well as the presence: a score sent as an integer would fail here.
  EXPECT_TRUE(hit.at("score").is_double());

  // The only stored text is a chat, so restricting the search to notes leaves nothing. That is a
  // successful empty array, not an error.
  a = call("memory_search", R"({"account":"ana","query":"кактус","kinds":["note"]})");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value, boost::json::array());
  // Excludes the one matching chat and also asks for zero hits; a limit of 0 is accepted as an
  // argument.
  a = call("memory_search", R"({"account":"ana","query":"кактус","exclude":"alpha","limit":0})");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value, boost::json::array());

  a = call("memory_read", R"({"account":"ana","reference":"chat:alpha#1"})");
  ASSERT_TRUE(a.ok) << to_json(a.value);
  // The window around message 1 takes in its neighbours on both sides, here the whole chat of
  // three.
  EXPECT_EQ(a.value.at("messages").as_array().size(), 3u);
  // A reference that leads to nothing succeeds with null, so callers have to tell null from a
  // failed call.
  a = call("memory_read", R"({"account":"ana","reference":"note:nothing"})");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value, nullptr);
}

TEST_F(MemoryCommands, ArgumentAndAccountErrors) {
  Answer a = call("memory_search", R"({"account":"  ","query":"кактус"})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "Account is required");
  // A query without terms could be answered with no hits before any account is needed, so this
  // fixes the order: the account is checked first.
  a = call("memory_search", R"({"account":"","query":""})");
  EXPECT_EQ(a.value, "Account is required") << "also when the query has no terms";
  // The JSON escape decodes to a real tab, which counts as blank just like spaces.
  a = call("memory_read", R"({"account":"\t","reference":"chat:alpha#1"})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "Account is required");

  // A negative limit is refused while the arguments are decoded, and the message names the
  // argument, the command and the value found.
  a = call("memory_search", R"({"account":"ana","query":"кактус","limit":-1})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value,
            "invalid args `limit` for command `memory_search`: expected an unsigned 64-bit "
            "integer, found -1");
  // For a string in place of an array, a missing query and a numeric reference, only the refusal
  // is fixed, not its wording.
  a = call("memory_search", R"({"account":"ana","query":"кактус","kinds":"chat"})");
  EXPECT_FALSE(a.ok);
  a = call("memory_search", R"({"account":"ana"})");
  EXPECT_FALSE(a.ok);
  a = call("memory_read", R"({"account":"ana","reference":7})");
  EXPECT_FALSE(a.ok);
}

TEST_F(MemoryCommands, OnlyTheMainAppPageMayCall) {
  const auto& manifest = shell::permission_manifest();
  // One caller differs from the main one in its labels, the other keeps the main labels but shows
  // a remote page. Each must be refused on that difference alone.
  const zendrik::Caller second{"second", "second", "app://localhost/index.html"};
  const zendrik::Caller remote{"main", "main", "https://example.com/"};
  for (const std::string_view name : {"memory_search", "memory_read"}) {
    EXPECT_TRUE(table_->is_bound(name)) << name;
    const auto* row = table_->catalogue().find(name);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->mode, CommandMode::Async) << name;
    // `admit` answers the refusal, so a false result means that the call is let through.
    EXPECT_FALSE(shell::admit(manifest, table_->catalogue(), name, zendrik::test::main_caller()));
    EXPECT_EQ(shell::admit(manifest, table_->catalogue(), name, second),
              fmt::format("Command {} not allowed by ACL", name));
    // Being called "main" is not enough when the page comes from elsewhere. Only the presence of a
    // refusal is checked here, not its text.
    EXPECT_TRUE(shell::admit(manifest, table_->catalogue(), name, remote));
  }
}

}  // namespace
}  // namespace zendrik::memory_store::test

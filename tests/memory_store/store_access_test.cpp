// The store access: paths, the connection cache, opening and its failures,
// the poisoned lock, and commands from many threads.
#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "memory_store/schema.h"
#include "store_fixture.h"

namespace zendrik::memory_store::test {
namespace {

// Counts just the cache entries whose path text starts with root, so a connection to a file
// elsewhere leaves the number unchanged. Tests pass their own temporary folder as root.
std::size_t cached_under(StateRegistry& states, const std::filesystem::path& root) {
  return states.get<MemoryStoreState>()->connections.with_or(
      [&](ConnectionCache& cache) {
        std::size_t n = 0;
        for (const auto& [path, db] : cache) n += path.string().starts_with(root.string()) ? 1 : 0;
        return n;
      },
      std::size_t{0});
}

// Reads in binary mode so that a comparison is byte for byte. A file that cannot be opened gives
// an empty string rather than an error.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

using StoreAccess = StoreTest;

TEST_F(StoreAccess, ANewAccountGetsItsFolderFileAndSchema) {
  // The account is given with white space around it while file_of takes the bare name, so the
  // checks below also prove that the name is trimmed before it becomes a folder. Listing alone is
  // enough to create the file.
  ASSERT_TRUE(chat_store_list(app_, "  ana.divudar "));
  const auto file = file_of("ana.divudar");
  ASSERT_TRUE(std::filesystem::exists(file));
  // peer opens without the create flag, so the existence check has to come first; otherwise a
  // missing file would show up as a failed open.
  auto db = peer("ana.divudar");
  EXPECT_EQ(rows(db, "pragma user_version")[0][0], "2");
  EXPECT_EQ(rows(db, "pragma journal_mode")[0][0], "wal");
  // The filters drop SQLite's own objects and the tables that the full-text index keeps under its
  // name plus a suffix. In LIKE an underscore matches exactly one character, so 'memory_fts_%'
  // needs at least one character after "memory_fts", and the virtual table itself stays in the
  // list. The expected names must be kept sorted because the query orders by name.
  EXPECT_EQ(rows(db,
                 "select name from sqlite_master where type in ('table', 'index', 'trigger') "
                 "and name not like 'sqlite_%' and name not like 'memory_fts_%' order by name"),
            (std::vector<std::vector<std::string>>{{"chat"},
                                                   {"chat_message"},
                                                   {"kiv_event"},
                                                   {"kiv_event_by_id"},
                                                   {"kiv_project"},
                                                   {"memory_chunk"},
                                                   {"memory_chunk_ad"},
                                                   {"memory_chunk_ai"},
                                                   {"memory_chunk_au"},
                                                   {"memory_document"},
                                                   {"memory_fts"}}));
  EXPECT_EQ(rows(db, "select count(*) from memory_chunk")[0][0], "0");
}

TEST_F(StoreAccess, PathsStayInsideTheMemoryFolder) {
  const auto memory = temp_.path() / "data" / "com.zendrik.desktop" / "memory";
  // The slash becomes an underscore and the leading dots disappear, so the account cannot climb
  // out of the memory folder.
  EXPECT_EQ(database_path("../x").value(), memory / "_x" / "memory.sqlite");
  EXPECT_EQ(database_path("user/name").value(), memory / "user_name" / "memory.sqlite");
  // Different account names can share one file: a space and an underscore end up the same.
  EXPECT_EQ(database_path("a b").value(), database_path("a_b").value());
  // Nothing usable is left of this name, so the answer is an error and not the memory folder
  // itself.
  EXPECT_EQ(database_path(" . ").error(), kAccountRequired);
}

TEST_F(StoreAccess, AFolderThatCannotBeCreatedAnswersTheSystemError) {
  // A regular file takes the place of a parent directory, which makes creating the account folder
  // below it fail whatever the user's permissions are.
  temp_.write("data/com.zendrik.desktop/memory", "a file where the folder goes");
  const auto path = database_path("ana");
  ASSERT_FALSE(path);
  // Only the marker is matched, because the system's wording and number may differ between
  // platforms.
  EXPECT_NE(path.error().find("(os error "), std::string::npos) << path.error();
}

TEST_F(StoreAccess, TwoAccountsGetTwoCachedConnections) {
  ASSERT_TRUE(write("ana", "c", R"([{"content":"x"}])"));
  ASSERT_TRUE(write("bob", "c", R"([{"content":"y"}])"));
  // A second access to ana must reuse the cached connection: three commands on two accounts still
  // leave two entries.
  ASSERT_TRUE(chat_store_list(app_, "ana"));
  EXPECT_EQ(cached_under(states_, temp_.path()), 2u);
  // Each account sees only its own chats.
  ASSERT_TRUE(chat_store_clear(app_, "ana"));
  EXPECT_EQ(chat_store_list(app_, "bob")->size(), 1u);
}

TEST_F(StoreAccess, AFileThatIsNotADatabaseIsAnsweredAndLeftAlone) {
  const std::string text = "plain text, not SQLite\n";
  // The file has to be in place before the first command, so that the store's own open is what
  // meets it.
  const auto file = temp_.write("data/com.zendrik.desktop/memory/ana/memory.sqlite", text);
  // The braces run both commands in order. They share one result type; the list, read and import
  // answers are checked separately below.
  const std::vector<std::expected<bool, std::string>> results = {
      chat_store_write(app_, "ana", "c", json_list(R"([{"content":"x"}])")),
      chat_store_clear(app_, "ana"),
  };
  for (const auto& r : results) EXPECT_EQ(r.error(), "file is not a database");
  EXPECT_EQ(chat_store_list(app_, "ana").error(), "file is not a database");
  EXPECT_EQ(chat_store_read(app_, "ana", "c").error(), "file is not a database");
  EXPECT_EQ(chat_store_import(app_, "ana", {}).error(), "file is not a database");
  // Compared after all five commands, so none of them may have written a header, truncated the
  // file or replaced it.
  EXPECT_EQ(file_bytes(file), text);
  EXPECT_EQ(cached_under(states_, temp_.path()), 0u);
}

TEST_F(StoreAccess, AFailedOpenCachesNothingAndIsRetried) {
  // A version-1 file whose chat_message lacks a column the index needs:
  // the reindex fails, the open fails, and the next access tries again.
  {
    // SQLite creates a missing file but not missing folders, and peer refuses to create either, so
    // the test prepares both itself.
    std::filesystem::create_directories(file_of("ana").parent_path());
    auto db = sqlite::Connection::open(file_of("ana"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(db);
    exec(*db,
         "create table chat_message (chat_id text, body text); "
         "insert into chat_message values ('c', '{}'); pragma user_version = 1;");
  }
  EXPECT_EQ(chat_store_list(app_, "ana").error(), "no such column: position");
  EXPECT_EQ(cached_under(states_, temp_.path()), 0u);
  {
    auto db = peer("ana");
    // The version is still 1 after the failed open, so the next open sees a file that still needs
    // the upgrade.
    EXPECT_EQ(rows(db, "pragma user_version")[0][0], "1");
    // Repairs the tables but leaves user_version at 1, so the retry goes through the same upgrade
    // and this time finds the position column.
    exec(db,
         "drop table chat_message; create table chat_message (chat_id text not null, "
         "position integer not null, message_id text, role text, created_at integer, "
         "hash text not null, body text not null, primary key (chat_id, position)) without rowid; "
         "create table chat (chat_id text primary key, updated_at integer not null, "
         "message_count integer not null);");
  }
  EXPECT_TRUE(chat_store_list(app_, "ana"));
  EXPECT_EQ(cached_under(states_, temp_.path()), 1u);
}

// The lock stays poisoned, so this runs in a child.
TEST_F(StoreAccess, AnOperationThatThrowsMakesTheStoreUnavailableForGood) {
  // In this style the child starts the test program afresh and runs this test from the top,
  // instead of continuing from a fork of the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Only the exit code comes back from the child, so all findings are folded into 0 or 1. Accounts
  // bob and carol were not involved in the throw; their refusal shows that the whole store is
  // closed, not just one connection. The empty pattern accepts whatever the child prints.
  EXPECT_EXIT(
      {
        bool threw = false;
        try {
          (void)with_connection(app_, "ana",
                                [](sqlite::Connection&) -> std::expected<bool, std::string> {
                                  throw std::runtime_error("broken inside");
                                });
        } catch (const std::runtime_error&) {
          threw = true;
        }
        const bool unavailable =
            chat_store_list(app_, "ana").error() == kStoreUnavailable &&
            chat_store_write(app_, "bob", "c", {}).error() == kStoreUnavailable &&
            chat_store_read(app_, "carol", "c").error() == kStoreUnavailable;
        // _Exit skips the fixture's clean-up: the child's folder goes here.
        std::error_code ignored;
        std::filesystem::remove_all(temp_.path(), ignored);
        std::_Exit(threw && unavailable ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(StoreAccess, EightThreadsOfMixedCommandsOnTwoAccounts) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while threads run. The rest is captured
    // by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      const std::string account = t % 2 == 0 ? "ana" : "bob";
      const std::string chat = "chat-" + std::to_string(t);
      for (int round = 0; round < kRounds; ++round) {
        std::vector<boost::json::value> messages;
        // Writes 1 to 5 messages: round 4 writes five and round 5 only one, so the size check
        // after reading also proves that a write replaces the chat instead of adding to it.
        for (int i = 0; i <= round % 5; ++i)
          messages.push_back(boost::json::object{
              {"role", "user"},
              {"content", "thread " + std::to_string(t) + " message " + std::to_string(i)}});
        bool ok = chat_store_write(app_, account, chat, messages).has_value();
        auto read = chat_store_read(app_, account, chat);
        // bob's chats may be cleared by thread 7 at any moment.
        ok = ok && read && (account == "bob" || read->size() == messages.size());
        ok = ok && chat_store_list(app_, account).has_value();
        // Threads on the same account import the same chat id, so they compete for one chat as
        // well as for the connection.
        ok = ok && chat_store_import(app_, account,
                                     {boost::json::object{{"chatId", "shared"},
                                                          {"messages", boost::json::array{1, 2}}}})
                       .has_value();
        // Happens once, in round 12 (25 / 2), in the middle of the other bob threads' work.
        if (t == 7 && round == kRounds / 2) ok = ok && chat_store_clear(app_, account).has_value();
        if (!ok) failures.fetch_add(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(cached_under(states_, temp_.path()), 2u);
  for (const char* account : {"ana", "bob"}) {
    auto db = peer(account);
    EXPECT_EQ(rows(db, "pragma integrity_check")[0][0], "ok");
    // The first column is the busy flag; 0 means that no leftover reader or writer blocked the
    // checkpoint.
    EXPECT_EQ(rows(db, "pragma wal_checkpoint(truncate)")[0][0], "0");
  }
}

}  // namespace
}  // namespace zendrik::memory_store::test

// The chat store on real files: writing, importing, listing, reading and
// clearing, with faults injected by triggers that a second connection adds.
#include <chrono>
#include <thread>

#include "store_fixture.h"

namespace zendrik::memory_store::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Drives the chat store through its own functions and then looks at the tables with a second
// connection, so the checks see what was committed and not what the store holds in memory. A
// typical test writes, takes a snapshot of the rows, writes, imports or clears again, and compares
// with the snapshot. Triggers added over the second connection make a chosen insert or delete fail
// with the text 'injected'. They need an existing database, so a write comes first.
constexpr std::string_view kAccount = "ana";

class ChatStore : public StoreTest {
 protected:
  // (pos, id, text) of the chat's index rows.
  Rows pieces_of(std::string_view chat) {
    // One message can have several pieces, so the order goes by position and then by piece.
    auto db = peer(kAccount);
    return rows(db,
                "select pos, id, text from memory_chunk where kind = 'chat' and source_id = ?1 "
                "order by pos, piece",
                chat);
  }
  Rows messages_of(std::string_view chat) {
    // Tests pick columns by index: 1 is the message id, 4 the hash and 5 the body.
    auto db = peer(kAccount);
    return rows(db,
                "select position, message_id, role, created_at, hash, body from chat_message "
                "where chat_id = ?1 order by position",
                chat);
  }
  Rows chat_row(std::string_view chat) {
    // No row means the chat does not exist; otherwise column 0 is the time and 1 the count, both
    // as text.
    auto db = peer(kAccount);
    return rows(db, "select updated_at, message_count from chat where chat_id = ?1", chat);
  }
  // Chat ids whose index rows match the full-text query.
  Rows matches(sqlite::Sql query) {
    auto db = peer(kAccount);
    return rows(db, query);
  }
  boost::json::value list() {
    auto listed = chat_store_list(app_, std::string(kAccount));
    EXPECT_TRUE(listed) << listed.error();
    return listed ? boost::json::value(boost::json::array(listed->begin(), listed->end()))
                  : boost::json::value();
  }
  // Counts rewrites of chat_message rows from here on.
  void audit_updates() {
    // The trigger is stored in the database, so it also fires for the store's own connection. It
    // counts updates, not inserts or deletes.
    auto db = peer(kAccount);
    exec(db,
         "create table audit (n integer); create trigger audit_update after update on "
         "chat_message begin insert into audit values (1); end;");
  }
  std::string audited() {
    auto db = peer(kAccount);
    return rows(db, "select count(*) from audit")[0][0];
  }
  // Tests compare update times strictly, so two writes must not get the same clock reading.
  static void tick() { std::this_thread::sleep_for(std::chrono::milliseconds(3)); }
};

// Each message has words of its own, so a full-text match on one word points to a single position.
constexpr std::string_view kAbc = R"([
  {"id":"a","role":"user","timestamp":1,"content":"alpha apple"},
  {"id":"b","role":"assistant","timestamp":2,"content":"bravo banana"},
  {"id":"c","role":"user","timestamp":3,"content":"charlie cherry"}])";

TEST_F(ChatStore, AnEditRewritesOnlyThatPosition) {
  ASSERT_TRUE(write(kAccount, "c1", kAbc));
  const Rows before = pieces_of("c1");
  ASSERT_EQ(before.size(), 3u);
  EXPECT_EQ(before[1], (std::vector<std::string>{"1", before[1][1], "bravo banana"}));

  ASSERT_TRUE(write(kAccount, "c1", R"([
    {"id":"a","role":"user","timestamp":1,"content":"alpha apple"},
    {"id":"b","role":"assistant","timestamp":2,"content":"bravo blueberry"},
    {"id":"c","role":"user","timestamp":3,"content":"charlie cherry"}])"));
  const Rows after = pieces_of("c1");
  ASSERT_EQ(after.size(), 3u);
  // Whole rows are compared, ids included, so a neighbour that was deleted and indexed again under
  // a new id would show.
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[2], before[2]);
  EXPECT_EQ(after[1][2], "bravo blueberry");
  EXPECT_EQ(matches("select rowid from memory_fts where memory_fts match 'banana'").size(), 0u);
  // The full-text rowid is the id of the index row, which ties the hit to the rewritten piece.
  EXPECT_EQ(matches("select rowid from memory_fts where memory_fts match 'blueberry'"),
            (Rows{{after[1][1]}}));
}

TEST_F(ChatStore, AShorterWriteDropsTheTail) {
  ASSERT_TRUE(write(kAccount, "c1", kAbc));
  ASSERT_TRUE(write(kAccount, "c1", R"([
    {"id":"a","role":"user","timestamp":1,"content":"alpha apple"},
    {"id":"b","role":"assistant","timestamp":2,"content":"bravo banana"}])"));
  EXPECT_EQ(messages_of("c1").size(), 2u);
  const Rows pieces = pieces_of("c1");
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[1][0], "1");
  EXPECT_EQ(matches("select rowid from memory_fts where memory_fts match 'cherry'").size(), 0u);
  EXPECT_EQ(list().as_array()[0].at("messageCount"), 2);
}

TEST_F(ChatStore, TheSameWriteKeepsRowsAndMovesTheTime) {
  ASSERT_TRUE(write(kAccount, "c1", kAbc));
  // Added after the first write, so the count covers the two repeated writes below.
  audit_updates();
  const Rows pieces = pieces_of("c1");
  const Rows messages = messages_of("c1");
  const auto first = std::stoll(chat_row("c1")[0][0]);
  tick();
  ASSERT_TRUE(write(kAccount, "c1", kAbc));
  // The members in another order at every depth are no change either.
  tick();
  ASSERT_TRUE(write(kAccount, "c1", R"([
    {"content":"alpha apple","timestamp":1,"role":"user","id":"a"},
    {"timestamp":2,"id":"b","content":"bravo banana","role":"assistant"},
    {"role":"user","content":"charlie cherry","id":"c","timestamp":3}])"));
  EXPECT_EQ(audited(), "0");
  EXPECT_EQ(pieces_of("c1"), pieces);
  EXPECT_EQ(messages_of("c1"), messages);
  // The chat's time moves although no message row changed.
  EXPECT_GT(std::stoll(chat_row("c1")[0][0]), first);
}

TEST_F(ChatStore, BodiesAreSortedAtEveryDepthAndReadBackEqual) {
  // The two lists differ only in key order, at the top, in `meta` and inside the array.
  const auto one = json_list(R"([{"role":"user","meta":{"z":[{"y":1,"b":2.5}],"a":true}}])");
  const auto two = json_list(R"([{"meta":{"a":true,"z":[{"b":2.5,"y":1}]},"role":"user"}])");
  ASSERT_TRUE(chat_store_write(app_, "ana", "x", one));
  ASSERT_TRUE(chat_store_write(app_, "ana", "y", two));
  const Rows x = messages_of("x");
  const Rows y = messages_of("y");
  EXPECT_EQ(x[0][5], R"({"meta":{"a":true,"z":[{"b":2.5,"y":1}]},"role":"user"})");
  EXPECT_EQ(x[0][4], y[0][4]);
  auto read = chat_store_read(app_, "ana", "y");
  ASSERT_TRUE(read);
  // Written as `two` and compared with `one`; Boost.JSON ignores key order when comparing objects.
  EXPECT_EQ(*read, one);
}

TEST_F(ChatStore, MessageColumnsAndPlainValues) {
  ASSERT_TRUE(write(kAccount, "ids", R"([
    {"id":7,"content":"seven"}, {"id":null,"content":"nothing"}, {"content":"absent"},
    "a plain string", {"isError":true,"content":"failed call"},
    {"isError":"true","content":"stringly error"}])"));
  const Rows m = messages_of("ids");
  ASSERT_EQ(m.size(), 6u);
  EXPECT_EQ(m[0][1], "7");
  // A null id is kept as the text "null", which differs from a missing id.
  EXPECT_EQ(m[1][1], "null");
  EXPECT_EQ(m[2][1], "NULL");
  EXPECT_EQ(m[3][5], R"("a plain string")");
  Rows indexed;
  for (const auto& row : pieces_of("ids")) indexed.push_back({row[0], row[2]});
  // Positions 3 and 4 are absent: the plain string and the message with `isError` true are not
  // indexed. The string "true" does not count as the flag, so position 5 is there. The gap stays,
  // because an index row keeps its message's position.
  EXPECT_EQ(indexed,
            (Rows{{"0", "seven"}, {"1", "nothing"}, {"2", "absent"}, {"5", "stringly error"}}));
  auto read = chat_store_read(app_, "ana", "ids");
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)[3], "a plain string");
}

TEST_F(ChatStore, AnErrorMessageLosesItsEarlierPieces) {
  ASSERT_TRUE(write(kAccount, "c1", R"([{"role":"assistant","content":"partial answer"}])"));
  ASSERT_EQ(pieces_of("c1").size(), 1u);
  // The text is unchanged, so the flag alone has to remove the index rows.
  ASSERT_TRUE(
      write(kAccount, "c1", R"([{"role":"assistant","content":"partial answer","isError":true}])"));
  EXPECT_TRUE(pieces_of("c1").empty());
}

TEST_F(ChatStore, AnEmptyWriteRemovesTheChat) {
  ASSERT_TRUE(write(kAccount, "c1", kAbc));
  ASSERT_TRUE(write(kAccount, "other", R"([{"content":"kept"}])"));
  // An empty list deletes the chat instead of storing one with no messages; the second chat shows
  // that the delete stays within its id.
  ASSERT_TRUE(write(kAccount, "c1", "[]"));
  EXPECT_TRUE(messages_of("c1").empty());
  EXPECT_TRUE(pieces_of("c1").empty());
  EXPECT_TRUE(chat_row("c1").empty());
  EXPECT_EQ(list().as_array().size(), 1u);
  ASSERT_TRUE(write(kAccount, "c1", R"([{"content":"again"}])"));
  EXPECT_EQ(chat_row("c1")[0][1], "1");
}

TEST_F(ChatStore, ListsNewestFirstAndReadsInOrder) {
  // An unknown chat reads as an empty list, not as an error.
  auto empty = chat_store_read(app_, "ana", "none");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(list(), boost::json::array());
  ASSERT_TRUE(write(kAccount, "old", R"([{"content":"1"}])"));
  tick();
  ASSERT_TRUE(write(kAccount, "new", R"([{"content":"1"},{"content":"2"}])"));
  const auto listed = list().as_array();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].at("chatId"), "new");
  EXPECT_EQ(listed[0].at("messageCount"), 2);
  EXPECT_EQ(listed[0].as_object().size(), 3u);
  EXPECT_GT(listed[0].at("updatedAt").as_int64(), listed[1].at("updatedAt").as_int64());

  // A body that is not JSON is left out, without a gap.
  ASSERT_TRUE(write(kAccount, "c1", kAbc));
  {
    auto db = peer(kAccount);
    exec(db, "update chat_message set body = 'not json' where chat_id = 'c1' and position = 1");
  }
  auto read = chat_store_read(app_, "ana", "c1");
  ASSERT_TRUE(read);
  // Position 1 is dropped from the answer, so the message from position 2 moves to index 1.
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[1].at("id"), "c");
}

TEST_F(ChatStore, AFailureMidWriteLeavesTheChatAsItWas) {
  ASSERT_TRUE(write(kAccount, "c1", R"([{"content":"alpha"},{"content":"bravo"}])"));
  {
    auto db = peer(kAccount);
    // Fires at the third message, after position 0 has been updated, so the write has changes to
    // undo when it fails.
    exec(db,
         "create trigger inject before insert on chat_message when new.position = 2 "
         "begin select raise(abort, 'injected'); end;");
  }
  const Rows messages = messages_of("c1");
  const Rows pieces = pieces_of("c1");
  const Rows chat = chat_row("c1");
  tick();
  // Position 0 changes and is re-indexed before position 2 fails.
  const auto failed =
      write(kAccount, "c1", R"([{"content":"changed"},{"content":"bravo"},{"content":"new"}])");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "injected");
  EXPECT_EQ(messages_of("c1"), messages);
  EXPECT_EQ(pieces_of("c1"), pieces);
  EXPECT_EQ(chat_row("c1"), chat);
  EXPECT_EQ(matches("select rowid from memory_fts where memory_fts match 'changed'").size(), 0u);

  // The connection stays usable, and no statement is left holding a read
  // transaction: a checkpoint from another connection is not blocked.
  ASSERT_TRUE(write(kAccount, "c2", R"([{"content":"works"}])"));
  ASSERT_TRUE(chat_store_read(app_, "ana", "c1"));
  auto db = peer(kAccount);
  // The first column of the checkpoint's row is its busy flag; 0 means no reader or writer stood
  // in the way.
  EXPECT_EQ(rows(db, "pragma wal_checkpoint(truncate)")[0][0], "0");
}

TEST_F(ChatStore, ImportSkipsStoredChatsAndAnswersEveryStringId) {
  ASSERT_TRUE(write(kAccount, "kept", R"([{"content":"original"}])"));
  const auto answer = chat_store_import(app_, "ana", json_list(R"([
    {"chatId":"a","messages":[{"content":"m1"}]},
    {"chatId":"a","messages":[{"content":"m2"}]},
    {"chatId":"kept","messages":[{"content":"replacement"}]},
    {"chatId":"x","messages":[]},
    {"chatId":"y","messages":"not an array"},
    {"chatId":5,"messages":[{"content":"numeric id"}]},
    {"messages":[{"content":"no id"}]},
    "not an object"])"));
  ASSERT_TRUE(answer) << answer.error();
  // One answer for each entry with a string id, in order and with repeats: the second "a" and
  // "kept" are skipped as stored, "x" and "y" have nothing to store, and the last three entries
  // give no id.
  EXPECT_EQ(*answer, (std::vector<std::string>{"a", "a", "kept", "x", "y"}));
  auto read = chat_store_read(app_, "ana", "a");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, json_list(R"([{"content":"m1"}])"));
  read = chat_store_read(app_, "ana", "kept");
  EXPECT_EQ(*read, json_list(R"([{"content":"original"}])"));
  EXPECT_TRUE(chat_row("x").empty());
  EXPECT_TRUE(chat_row("y").empty());
  EXPECT_EQ(list().as_array().size(), 2u);
}

TEST_F(ChatStore, AnImportStopsAtItsFirstErrorAndKeepsWhatItWrote) {
  ASSERT_TRUE(write(kAccount, "seed", R"([{"content":"opens the file"}])"));
  {
    auto db = peer(kAccount);
    exec(db,
         "create trigger inject before insert on chat_message when new.chat_id = 'second' "
         "begin select raise(abort, 'injected'); end;");
  }
  const auto chats = json_list(R"([
    {"chatId":"first","messages":[{"content":"one"}]},
    {"chatId":"second","messages":[{"content":"two"}]},
    {"chatId":"third","messages":[{"content":"three"}]}])");
  const auto failed = chat_store_import(app_, "ana", chats);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "injected");
  // Each chat is committed on its own: the first stays, the failing second leaves nothing and the
  // third is not reached.
  EXPECT_EQ(chat_row("first").size(), 1u);
  EXPECT_TRUE(chat_row("second").empty());
  EXPECT_TRUE(chat_row("third").empty());
  const Rows first = chat_row("first");
  {
    auto db = peer(kAccount);
    exec(db, "drop trigger inject");
  }
  tick();
  const auto again = chat_store_import(app_, "ana", chats);
  ASSERT_TRUE(again) << again.error();
  // Repeating the import finishes it: the answer names the skipped chat too, so the caller can
  // treat the ids in it as dealt with.
  EXPECT_EQ(*again, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(chat_row("first"), first);  // skipped, not rewritten
  EXPECT_EQ(chat_row("third").size(), 1u);
}

TEST_F(ChatStore, ClearIsAllOrNothing) {
  ASSERT_TRUE(write(kAccount, "c1", kAbc));
  ASSERT_TRUE(write(kAccount, "c2", R"([{"content":"delta"}])"));
  {
    auto db = peer(kAccount);
    // The note shares the index table but belongs to no chat, so a clear has to leave it. The
    // trigger fails the delete on `chat`, and whatever was removed before that must come back.
    exec(db,
         "insert into memory_chunk (kind, source_id, pos, piece, text) "
         "values ('note', 'n1', 0, 0, 'apple note');"
         "create trigger keep before delete on chat begin select raise(abort, 'injected'); end;");
  }
  const auto failed = chat_store_clear(app_, "ana");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "injected");
  EXPECT_EQ(list().as_array().size(), 2u);
  EXPECT_EQ(messages_of("c1").size(), 3u);
  EXPECT_EQ(pieces_of("c1").size(), 3u);
  // Two hits: the note and the first message of "c1", "alpha apple".
  EXPECT_EQ(matches("select rowid from memory_fts where memory_fts match 'apple'").size(), 2u);
  {
    auto db = peer(kAccount);
    exec(db, "drop trigger keep");
  }
  const auto cleared = chat_store_clear(app_, "ana");
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ(list(), boost::json::array());
  EXPECT_TRUE(messages_of("c1").empty());
  // Only the note is still found.
  EXPECT_EQ(matches("select count(*) from memory_fts where memory_fts match 'apple'"),
            (Rows{{"1"}}));
  auto db = peer(kAccount);
  EXPECT_EQ(rows(db, "pragma wal_checkpoint(truncate)")[0][0], "0");
}

TEST_F(ChatStore, ABlankAccountIsRefusedByEveryCommand) {
  // A space, a tab and a no-break space, so trimming that knows ASCII alone would let it through.
  const std::string blank = " \t\u00a0";
  const std::string text(kAccountRequired);
  EXPECT_EQ(chat_store_write(app_, blank, "c", {}).error(), text);
  EXPECT_EQ(chat_store_import(app_, blank, {}).error(), text);
  EXPECT_EQ(chat_store_list(app_, blank).error(), text);
  EXPECT_EQ(chat_store_read(app_, blank, "c").error(), text);
  // An account made up of dots is refused with the same text as a blank one.
  EXPECT_EQ(chat_store_clear(app_, "...").error(), text);
  // The refusals come before the store's folder is made.
  EXPECT_FALSE(std::filesystem::exists(temp_.path() / "data" / "com.zendrik.desktop" / "memory"));
}

}  // namespace
}  // namespace zendrik::memory_store::test

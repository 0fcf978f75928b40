// Memory read on a real file: chat windows around a position, the
// references that name nothing, and documents from seeded index rows.
#include <limits>

#include "search_fixture.h"

namespace zendrik::memory_store::test {
namespace {

// Chat "alpha" has ten messages at positions 0 to 9 before a test starts. Tests add other chats
// beside it or overwrite it, and the expected windows below are counted against those ten rows.
class MemoryRead : public SearchTest {
 protected:
  void SetUp() override {
    SearchTest::SetUp();
    std::vector<std::string> texts;
    // write_chat derives role and time from the index, so message 7 is an assistant's at 1007, as
    // the full answer in the first test expects.
    for (int i = 0; i < 10; ++i) texts.push_back(fmt::format("сообщение {}", i));
    write_chat("alpha", texts);
  }

  // The positions of a chat answer, and the one in focus (-1 for none).
  static std::pair<std::vector<std::int64_t>, std::int64_t> window(const boost::json::value& a) {
    // Positions are kept in answer order, so comparing them checks the order of the messages too.
    // at() throws when the answer is null, which is why the table test asserts is_object() first.
    std::vector<std::int64_t> positions;
    std::int64_t focus = -1;
    for (const auto& m : a.at("messages").as_array()) {
      positions.push_back(m.at("pos").as_int64());
      if (m.at("focus").as_bool()) focus = positions.back();
    }
    return {positions, focus};
  }
};

// The window runs from position - 2 to position + 2, cut to the rows that exist: 7 gives 5 to 9 in
// full, 9 gives only 7, 8 and 9.
TEST_F(MemoryRead, AChatReferenceReadsTwoNeighboursEachSide) {
  EXPECT_EQ(read("chat:alpha#7"), boost::json::parse(R"({"kind":"chat","ref":"chat:alpha#7",
    "sourceId":"alpha","messages":[
      {"pos":5,"role":"assistant","createdAt":1005,"text":"сообщение 5","focus":false},
      {"pos":6,"role":"user","createdAt":1006,"text":"сообщение 6","focus":false},
      {"pos":7,"role":"assistant","createdAt":1007,"text":"сообщение 7","focus":true},
      {"pos":8,"role":"user","createdAt":1008,"text":"сообщение 8","focus":false},
      {"pos":9,"role":"assistant","createdAt":1009,"text":"сообщение 9","focus":false}]})"));

  using Positions = std::vector<std::int64_t>;
  struct Case {
    std::string_view reference;
    Positions positions;
    std::int64_t focus;
  };
  // Text after "#" that is no number counts as position 0, but a number without a row is kept: -1
  // spans -3 to 1 and finds 0 and 1 with no focus, and 0011 is 11, whose window 9 to 13 finds only
  // 9. "x#3" reads as 0 in chat "alpha", so the id ends at the first "#".
  const Case cases[] = {
      {"chat:alpha#0", {0, 1, 2}, 0},
      {"chat:alpha#9", {7, 8, 9}, 9},
      {"chat:alpha", {0, 1, 2}, 0},
      {"chat:alpha#", {0, 1, 2}, 0},
      {"chat:alpha#abc", {0, 1, 2}, 0},
      {"chat:alpha#-1", {0, 1}, -1},
      {"chat:alpha#+3", {1, 2, 3, 4, 5}, 3},
      {"chat:alpha#x#3", {0, 1, 2}, 0},
      {"chat:alpha#+-3", {0, 1, 2}, 0},
      {"chat:alpha# 3", {0, 1, 2}, 0},
      {"chat:alpha#0011", {9}, -1},
      // Out of the 64-bit range: position 0.
      {"chat:alpha#9223372036854775808", {0, 1, 2}, 0},
      {"chat:alpha#-9223372036854775809", {0, 1, 2}, 0},
  };
  for (const auto& c : cases) {
    const auto answer = read(c.reference);
    ASSERT_TRUE(answer.is_object()) << c.reference;
    // The reference comes back exactly as asked, even where "abc" was read as position 0.
    EXPECT_EQ(answer.at("ref").as_string(), c.reference);
    EXPECT_EQ(window(answer), std::make_pair(c.positions, c.focus)) << c.reference;
  }
}

TEST_F(MemoryRead, PositionsAtTheLimitsOfSixtyFourBitsNameNothing) {
  write_chat("far", {"x"});
  auto db = peer(kAccount);
  // The rows go in by SQL because a chat written through the store gets its positions from the
  // message order. The one message written above stays at position 0, far outside both windows.
  exec(db,
       "insert into chat_message (chat_id, position, hash, body) values "
       "('far', 9223372036854775807, 'h', '{\"content\":\"last\"}'), "
       "('far', -9223372036854775808, 'h', '{\"content\":\"first\"}')");
  // Adding 2 to the largest position would overflow, so the upper bound has to stop at the limit
  // for the row to be found at all. The smallest position has the same problem when 2 is
  // subtracted.
  EXPECT_EQ(window(read("chat:far#9223372036854775807")),
            std::make_pair(std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::max()},
                           std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(window(read("chat:far#-9223372036854775808")),
            std::make_pair(std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::min()},
                           std::numeric_limits<std::int64_t>::min()));
  // No row sits at this position. The one message found is the neighbour at the maximum, which
  // shows that the bound is cut to the limit and not dropped below it.
  EXPECT_EQ(window(read("chat:far#9223372036854775806")).first.size(), 1u);
  EXPECT_EQ(read("chat:alpha#9223372036854775807"), nullptr);
  EXPECT_EQ(read("chat:alpha#-9223372036854775808"), nullptr);
}

// A null answer is a normal result here, not an error: read() would record a failure if
// memory_read returned one.
TEST_F(MemoryRead, ReferencesThatNameNothingAnswerNull) {
  write_chat("gamma", {"один", "два", "три"});
  write_chat("short", {"один", "два", "три", "четыре"});
  auto db = peer(kAccount);
  // The rows of "gamma" stay in place but none can be parsed, so a window with rows and no
  // readable message is null as well.
  exec(db, "update chat_message set body = '{not json' where chat_id = 'gamma'");
  // The kind is compared by case, so "CHAT" is unknown. Position 12 spans 10 to 14, past the last
  // row of "alpha" at 9, and 7 in the four messages of "short" spans 5 to 9, past its last row at
  // 3.
  for (const std::string_view reference :
       {"CHAT:alpha#1", "alpha", "", "chat", "chat:nobody#1", "chat:alpha#12", "chat:gamma#1",
        "chat:short#7", "other:thing", "note:", ":"})
    EXPECT_EQ(read(reference), nullptr) << reference;

  // Writing an empty list removes the old messages, otherwise position 7 would still be found.
  ASSERT_TRUE(write(kAccount, "alpha", "[]"));
  EXPECT_EQ(read("chat:alpha#7"), nullptr) << "the cleared chat";
  // Five messages take positions 0 to 4, and the window of 7 reaches back only to 5, so it misses
  // the chat by one row.
  write_chat("alpha", {"a", "b", "c", "d", "e"});
  EXPECT_EQ(read("chat:alpha#7"), nullptr) << "rewritten with five messages";
}

// Role and time are handed over in the JSON type they were sent in, here the number 7 and a
// string. A message that is not an object still appears, with null members and empty text.
TEST_F(MemoryRead, UnreadableMessagesAreLeftOutAndMissingMembersAreNull) {
  ASSERT_TRUE(write(kAccount, "delta",
                    R"([{"content":"без роли"},{"role":"user","timestamp":5,"content":"да"},
                        "просто строка",{"role":7,"timestamp":"вчера","content":[{"text":"x"}]}])"));
  auto db = peer(kAccount);
  // The reference below points at this broken row. The row disappears, its neighbours remain, and
  // no message has the focus.
  exec(db, "update chat_message set body = 'oops' where chat_id = 'delta' and position = 1");
  EXPECT_EQ(read("chat:delta#1"), boost::json::parse(R"({"kind":"chat","ref":"chat:delta#1",
    "sourceId":"delta","messages":[
      {"pos":0,"role":null,"createdAt":null,"text":"без роли","focus":false},
      {"pos":2,"role":null,"createdAt":null,"text":"","focus":false},
      {"pos":3,"role":7,"createdAt":"вчера","text":"x","focus":false}]})"));
}

// Rows are seeded out of order to show that pos sorts before piece: for "plan", row (0, 5) comes
// before (1, 0) and supplies title and time. The texts are joined by a blank line.
TEST_F(MemoryRead, ADocumentIsItsRowsJoinedWithTitleAndTimeOfTheFirst) {
  seed({{"note", "memo", 0, 2, "третий", "кусок три", 30},
        {"note", "memo", 0, 0, "Заметка", "кусок один", 10},
        {"note", "memo", 0, 1, "второй", "кусок два", 20},
        {"note", "memo:x", 0, 0, std::nullopt, "двоеточие", std::nullopt},
        {"draw", "plan", 1, 0, "поздний", "позже", 2},
        {"draw", "plan", 0, 5, "План", "раньше", 1}});
  EXPECT_EQ(read("note:memo"), boost::json::parse(R"({"kind":"note","ref":"note:memo",
    "sourceId":"memo","title":"Заметка","updatedAt":10,
    "text":"кусок один\n\nкусок два\n\nкусок три"})"));
  // Only the first colon separates the kind, so the rest, "memo:x", is the source id.
  EXPECT_EQ(read("note:memo:x"), boost::json::parse(R"({"kind":"note","ref":"note:memo:x",
    "sourceId":"memo:x","title":null,"updatedAt":null,"text":"двоеточие"})"));
  EXPECT_EQ(read("draw:plan"), boost::json::parse(R"({"kind":"draw","ref":"draw:plan",
    "sourceId":"plan","title":"План","updatedAt":1,"text":"раньше\n\nпозже"})"));
  EXPECT_EQ(read("other:memo"), nullptr);
  // For a document "#0" is not split off as a position, so no source matches.
  EXPECT_EQ(read("note:memo#0"), nullptr);
}

TEST_F(MemoryRead, ADocumentRowThatCannotBeReadFailsTheRead) {
  seed({{"note", "memo", 0, 0, "Заметка", "кусок", 10}});
  auto db = peer(kAccount);
  // SQLite keeps text in an integer column when it can't convert it, so the row is stored and the
  // trouble shows only on reading.
  exec(db, "update memory_chunk set created_at = 'вчера' where source_id = 'memo'");
  // Called directly because read() would turn the error into a test failure. Unlike a broken chat
  // message, a broken document row isn't skipped.
  auto answer = memory_read(app_, kAccount, "note:memo");
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("not an integer"), std::string::npos) << answer.error();
}

TEST(ReferencePosition, ReadsSignedDecimalsAndZeroForAnythingElse) {
  // The whole text must be one optional sign followed by ASCII digits. A trailing space, a second
  // sign or an Arabic-Indic digit gives 0, not the part read so far, and a number one past the
  // maximum gives 0 instead of being clamped.
  const std::pair<std::string_view, std::int64_t> cases[] = {
      {"7", 7},
      {"+3", 3},
      {"-1", -1},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", 0},
      {"", 0},
      {"+", 0},
      {"-", 0},
      {"+-3", 0},
      {"--3", 0},
      {"3 ", 0},
      {"0x10", 0},
      {"1e3", 0},
      {"٣", 0},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(reference_position(text), value) << text;
}

// A statement left mid-step would hold a read transaction open: a checkpoint
// from another connection could then not reset the log.
TEST_F(MemoryRead, SearchesAndReadsLeaveNoReaderBehind) {
  // With 40 messages and a note matching, a search for one hit ends while its statement still has
  // rows to give.
  write_chat("beta", std::vector<std::string>(40, "сообщение кактус"));
  seed({{"note", "memo", 0, 0, "кактус", "кактус", 1}});
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(find("кактус", 1).size(), 1u);  // stops after the first hit of 6 candidates
    EXPECT_FALSE(find("сообщение", 3).empty());
    EXPECT_TRUE(read("chat:alpha#3").is_object());
    EXPECT_TRUE(read("note:memo").is_object());
    // A read that finds nothing is repeated too, since it leaves by another path than one with an
    // answer.
    EXPECT_EQ(read("chat:alpha#99"), nullptr);
  }
  auto db = peer(kAccount);
  EXPECT_EQ(rows(db, "pragma wal_checkpoint(truncate)")[0][0], "0") << "busy";
}

}  // namespace
}  // namespace zendrik::memory_store::test

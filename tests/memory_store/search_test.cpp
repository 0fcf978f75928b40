// Memory search on a real file filled through the chat store, with note rows
// seeded into it: limits, kind and source filters, one hit per item, title
// weight and the "ё" folding.
#include <algorithm>

#include "search_fixture.h"

namespace zendrik::memory_store::test {
namespace {

// About `chars` characters of words that match no query of these tests.
std::string filler(std::size_t chars) {
  static const char* words[] = {"пустыня", "ветер", "песок", "дорога", "камень", "солнце"};
  std::string out;
  // Length is checked before a word is added, so the text ends on a whole word, at or just past
  // the wanted size: filler(120) stops once it holds 240 bytes. The same argument gives the same
  // text every time.
  for (std::size_t i = 0; out.size() < chars * 2; ++i) {  // two bytes a Cyrillic letter
    if (!out.empty()) out += ' ';
    out += words[i % 6];
  }
  return out;
}

class MemorySearch : public SearchTest {
 protected:
  // Rows that match nothing, so that a matching word is rare in the index
  // and bm25 ranks by it.
  void write_background() { write_chat("zz", std::vector<std::string>(30, filler(120))); }
};

// Sixty matching messages exceed the cap, so a limit of 100 shows the cut at 50 and not merely the
// end of the data.
TEST_F(MemorySearch, LimitIsOneForZeroFiftyAtMostAndEightWhenAbsent) {
  std::vector<std::string> texts;
  for (int i = 0; i < 60; ++i) texts.push_back(fmt::format("кактус номер {}", i));
  write_chat("many", texts);
  EXPECT_EQ(find("кактус", 0).size(), 1u);
  EXPECT_EQ(find("кактус", 3).size(), 3u);
  EXPECT_EQ(find("кактус", 100).size(), 50u);
  // find() passes a limit on every call, its default included. Only the command form takes an
  // optional, so the absent case has to go through it.
  auto absent =
      memory_search_command(app_, kAccount, "кактус", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_EQ(absent->size(), 8u);
  const auto hits = find("кактус", 50);
  std::vector<std::string> distinct = refs(hits);
  // After sorting, equal references would be neighbours, and std::unique returns the end only if
  // there are none. The sort works on a copy, which leaves hits in rank order for the next check.
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());
  EXPECT_TRUE(std::is_sorted(hits.begin(), hits.end(), [](const auto& a, const auto& b) {
    return a.score > b.score;
  })) << "best first";
}

// The reference of a chat hit carries its position, that of a note doesn't. A chat has no title
// and a note no role, and both come out as null, not as missing members.
TEST_F(MemorySearch, HitsCarryTheRowAndAReference) {
  write_chat("alpha", {"привет", "кактус цветёт"});
  seed({{"note", "memo", 0, 0, "Сад", "полить кактус", 777}});
  const auto hits = find("кактус");
  ASSERT_EQ(hits.size(), 2u);
  // Hits are looked up by kind because the order of the two isn't part of this test.
  const auto chat =
      std::find_if(hits.begin(), hits.end(), [](auto& h) { return h.kind == "chat"; });
  const auto note =
      std::find_if(hits.begin(), hits.end(), [](auto& h) { return h.kind == "note"; });
  ASSERT_NE(chat, hits.end());
  ASSERT_NE(note, hits.end());
  // The score depends on all rows in the index, so the actual value is put into the expected text.
  // The doubled braces are fmt's escape for single ones.
  EXPECT_EQ(hit_json(*chat), boost::json::parse(fmt::format(
                                 R"({{"createdAt":1001,"kind":"chat","pos":1,"ref":"chat:alpha#1",
                                "role":"assistant","score":{},"snippet":"«кактус» цветёт",
                                "sourceId":"alpha","title":null}})",
                                 boost::json::serialize(boost::json::value(chat->score)))));
  EXPECT_EQ(hit_json(*note), boost::json::parse(fmt::format(
                                 R"({{"createdAt":777,"kind":"note","pos":0,"ref":"note:memo",
                                "role":null,"score":{},"snippet":"полить «кактус»",
                                "sourceId":"memo","title":"Сад"}})",
                                 boost::json::serialize(boost::json::value(note->score)))));
  // SQLite's bm25 is lower for a better match. The score has the opposite sign, so a match is
  // positive and larger is better.
  EXPECT_GT(chat->score, 0);
}

// Every kind has one matching row, so the result lists exactly the kinds that were let through. An
// empty list and an absent one both mean no filter, while "Note" finds nothing because case isn't
// folded.
TEST_F(MemorySearch, KindsKeepOnlyTheNamedKindsByExactBytes) {
  write_chat("alpha", {"кактус"});
  seed({{"note", "memo", 0, 0, "", "кактус", 1}, {"draw", "plan", 0, 0, "", "кактус", 2}});
  const auto kinds_of = [&](const std::vector<std::string>& kinds) {
    std::vector<std::string> out;
    for (const auto& hit : find("кактус", 8, kinds)) out.push_back(hit.kind);
    // Sorted because the three hits come in rank order, which the expected lists don't describe.
    std::sort(out.begin(), out.end());
    return out;
  };
  using List = std::vector<std::string>;
  EXPECT_EQ(kinds_of({"note"}), (List{"note"}));
  EXPECT_EQ(kinds_of({"chat", "draw"}), (List{"chat", "draw"}));
  EXPECT_EQ(kinds_of({}), (List{"chat", "draw", "note"}));
  EXPECT_EQ(kinds_of({"Note"}), List{});
  auto null_kinds = memory_search_command(app_, kAccount, "кактус", std::nullopt, std::nullopt, 8);
  ASSERT_TRUE(null_kinds);
  EXPECT_EQ(null_kinds->size(), 3u);
}

// The number of rows fetched is six times the limit, and the source is dropped afterwards. The
// cases below follow from that: excluded rows use up candidates, so a small limit can return fewer
// hits than exist.
TEST_F(MemorySearch, ExcludeDropsEveryRowOfTheSourceAndMayLeaveAShortfall) {
  // alpha's short, dense messages outrank all of beta's.
  write_background();
  write_chat("alpha", std::vector<std::string>(10, "кактус кактус кактус"));
  write_chat("beta", std::vector<std::string>(5, "один кактус и " + filler(200)));
  seed({{"note", "alpha", 0, 0, "кактус", "кактус кактус", 1}});
  const auto all = find("кактус", 50);
  // Ten messages of "alpha", five of "beta" and the note make 16. A limit of 50 fetches up to 300
  // rows, so none is cut off.
  ASSERT_EQ(all.size(), 16u);
  EXPECT_EQ(all.front().source_id, "alpha");

  // The source id is compared whatever the kind, so the note named "alpha" goes along with the
  // chat. Eight wanted means 48 candidates, enough for all 16 rows, and the five of "beta" remain.
  const auto kept = find("кактус", 8, {}, "alpha");
  EXPECT_EQ(refs(kept), (std::vector<std::string>{"chat:beta#0", "chat:beta#1", "chat:beta#2",
                                                  "chat:beta#3", "chat:beta#4"}))
      << "equal ranks may come in any order";
  // One hit wanted: the 6 candidates are all alpha's, so none is left and
  // no second query is made.
  EXPECT_TRUE(find("кактус", 1, {}, "alpha").empty());
  // Two wanted: 12 candidates, 11 of them alpha's.
  EXPECT_EQ(find("кактус", 2, {}, "alpha").size(), 1u);
  // Three wanted means 18 candidates, which cover all 16 rows. Five of them are left, more than
  // asked for.
  EXPECT_EQ(find("кактус", 3, {}, "alpha").size(), 3u);
  EXPECT_EQ(find("кактус", 8, {}, "nobody").size(), 8u);
}

TEST_F(MemorySearch, AMessageOfThreeMatchingPiecesGivesOneHitWithItsBestSnippet) {
  // Blank lines separate three blocks, and the middle one holds the word three times between long
  // stretches of filler. "оазис" occurs only there, so it identifies the piece a snippet came
  // from.
  const std::string message = "кактус " + filler(900) + "\n\n" + filler(400) +
                              " оазис кактус кактус кактус " + filler(500) + "\n\n" + filler(900) +
                              " кактус";
  write_chat("beta", {"привет", "ответ", "ещё", message});
  auto db = peer(kAccount);
  // Confirms that the message was really stored as three pieces. If it were one, the single hit
  // below would prove nothing about merging.
  ASSERT_EQ(
      rows(db, "select count(*) from memory_chunk where source_id = 'beta' and pos = 3")[0][0],
      "3");
  const auto hits = find("кактус");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].ref, "chat:beta#3");
  EXPECT_NE(hits[0].snippet.find("оазис «кактус» «кактус» «кактус»"), std::string::npos)
      << hits[0].snippet;
  // The match lies deep inside its piece, with text cut off on both sides, hence an ellipsis at
  // either end.
  EXPECT_TRUE(hits[0].snippet.starts_with("…")) << hits[0].snippet;
  EXPECT_TRUE(hits[0].snippet.ends_with("…")) << hits[0].snippet;

  // The pieces of a note merge in the same way, since they share one reference.
  seed({{"note", "memo", 0, 0, "", "кактус раз", 1},
        {"note", "memo", 0, 1, "", "кактус два", 1},
        {"note", "memo", 0, 2, "", "кактус три", 1}});
  EXPECT_EQ(refs(find("кактус", 8, {"note"})), std::vector<std::string>{"note:memo"});
}

TEST_F(MemorySearch, ATitleOnlyMatchIsFoundWithItsTextAsSnippet) {
  write_background();
  // The word stands only in the title. The text has "квартал" but nothing the query matches, so
  // the snippet is the plain text with no marks in it.
  seed({{"note", "memo", 0, 0, "Квартальный отчёт", "Цифры за третий квартал сведены.", 5}});
  write_chat("alpha", {"отчёт готов, " + filler(100)});
  const auto hits = find("отчет");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].ref, "note:memo") << "the title weighs four times the text";
  EXPECT_EQ(hits[0].snippet, "Цифры за третий квартал сведены.");
  EXPECT_EQ(hits[0].title, "Квартальный отчёт");
  EXPECT_TRUE(hits[1].snippet.starts_with("«отчёт» готов")) << hits[1].snippet;
}

// A query is searched in both spellings, and the snippet keeps the letters and case of the stored
// text. Hits are sorted by reference because their ranks aren't what is tested.
TEST_F(MemorySearch, EitherSpellingOfYoFindsAllThree) {
  write_chat("c1", {"Ёлка стоит в зале"});
  write_chat("c2", {"большая ёлка во дворе"});
  write_chat("c3", {"елка из пластика"});
  for (const std::string_view query : {"ёлка", "елка", "ЁЛКА", "Елка"}) {
    auto hits = find(query);
    std::sort(hits.begin(), hits.end(), [](auto& a, auto& b) { return a.ref < b.ref; });
    // Fatal on purpose: the lines after it index three hits and would read past the end of a
    // shorter list.
    ASSERT_EQ(refs(hits), (std::vector<std::string>{"chat:c1#0", "chat:c2#0", "chat:c3#0"}))
        << query;
    EXPECT_EQ(hits[0].snippet, "«Ёлка» стоит в зале");
    EXPECT_EQ(hits[1].snippet, "большая «ёлка» во дворе");
    EXPECT_EQ(hits[2].snippet, "«елка» из пластика");
  }
}

TEST_F(MemorySearch, AQueryWithoutTermsFindsNothingAndLongOnesStayBounded) {
  write_chat("alpha", {"кактус что это"});
  // "что это" stands in the stored message and still finds nothing, so such words are dropped from
  // the query and not merely unmatched.
  for (const std::string_view query : {"", "?!", "что это", "я и ты"})
    EXPECT_TRUE(find(query).empty()) << query;
  // A pasted text of many words: only its first terms count.
  std::string pasted;
  for (int i = 0; i < 3000; ++i) pasted += fmt::format("слово{} ", i);
  EXPECT_TRUE(find(pasted).empty());
  // In front, the word is among the 32 terms that count; behind 3000 others it is not. The
  // invented words match no row, so any hit comes from it alone.
  EXPECT_EQ(find("кактус " + pasted).size(), 1u);
  EXPECT_TRUE(find(pasted + "кактус").empty()) << "the 33rd term is not searched";
}

}  // namespace
}  // namespace zendrik::memory_store::test

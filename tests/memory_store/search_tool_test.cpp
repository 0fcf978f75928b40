// Memory search against Debian's sqlite3 tool running the same statement
// with the same match expression on the same file: the scores are its
// -bm25 (title weighted 4, text 1), the snippets its snippets.
#include <cmath>
#include <map>

#include <boost/json/parse.hpp>

#include "memory_store/match_expression.h"
#include "platform/process.h"
#include "search_fixture.h"

namespace zendrik::memory_store::test {
namespace {

// Doubles single quotes, so it's becomes 'it''s'. The double quotes in a match expression need no
// change inside such a literal.
std::string sql_quote(std::string_view text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// The tool's rows for the search statement, as JSON objects keyed by column.
boost::json::array tool_rows(const std::filesystem::path& file, std::string_view expression,
                             std::int64_t candidates, std::string_view statement) {
  // The tool runs the arguments after the file name in order. The parameter table must exist
  // before the insert, and both values and the JSON mode must be set before the statement runs.
  platform::Command command("sqlite3");
  command.args({"-batch", file.string(), ".parameter init",
                fmt::format("insert into temp.sqlite_parameters values ('?1', {}), ('?2', {});",
                            sql_quote(expression), candidates),
                ".mode json", std::string(statement)});
  auto run = platform::output(std::move(command));
  EXPECT_TRUE(run) << run.error();
  if (!run) return {};
  EXPECT_TRUE(run->status.success()) << run->stderr_text;
  // In JSON mode the tool prints nothing for an empty result, and parsing an empty text would
  // throw.
  if (run->stdout_text.empty()) return {};
  return boost::json::parse(run->stdout_text).as_array();
}

using SearchAgainstTool = SearchTest;

TEST_F(SearchAgainstTool, ScoresAndSnippetsAreTheToolsForTheSameExpression) {
  write_chat("alpha", {"кактус цветёт на окне", "отчёт по кактусам готов", "ничего"});
  write_chat("beta", {"Отчет за квартал: " + std::string(300, 'x') + " кактус", "пусто"});
  write_chat("zz", std::vector<std::string>(20, "пустыня ветер песок дорога"));
  // "memo" matches with both pieces, through the title and through the text, but counts as one
  // hit. With alpha#0, alpha#1, beta#0 and "plan" that makes five.
  seed({{"note", "memo", 0, 0, "Квартальный отчёт", "Цифры сведены в таблицу.", 5},
        {"note", "memo", 0, 1, "Квартальный отчёт", "Кактус в углу.", 5},
        {"draw", "plan", 0, 0, "Кактусы", "схема теплицы", 6}});
  const std::string query = "отчёт кактусы";
  const auto hits = find(query, 50);
  ASSERT_EQ(hits.size(), 5u);

  const std::string expression = match_expression_for(query);
  // The first word is searched in both spellings; the second loses its ending, so the prefix also
  // reaches "кактусам".
  ASSERT_EQ(expression, R"("отчет"* OR "отчёт"* OR "кактус"*)");
  // 300 is six candidates for each of the 50 hits asked for above, so the tool gets the same bound
  // as the search.
  const auto rows = tool_rows(file_of(kAccount), expression, 300, kSearchStatement);
  ASSERT_GE(rows.size(), hits.size());
  // The tool's best row of each item, in its order.
  std::map<std::string, const boost::json::object*> best;
  for (const auto& row : rows) {
    const auto& r = row.as_object();
    const std::string ref = memory_reference(r.at("kind").as_string(),
                                             r.at("source_id").as_string(), r.at("pos").as_int64());
    // Rows arrive best first and emplace ignores a key that is already there, so the first row of
    // an item is kept. The pointers lead into rows, which has to outlive the map.
    best.emplace(ref, &r);
  }
  for (const auto& hit : hits) {
    ASSERT_TRUE(best.contains(hit.ref)) << hit.ref;
    const auto& r = *best.at(hit.ref);
    // The tool names a column after its expression. A change of weights, marks or snippet length
    // in the statement must be repeated in these keys, or at() throws.
    const double bm25 = r.at("bm25(memory_fts, 4.0, 1.0)").to_number<double>();
    EXPECT_NEAR(hit.score, -bm25, std::abs(bm25) * 1e-12) << hit.ref;
    EXPECT_EQ(hit.snippet, r.at("snippet(memory_fts, 1, '«', '»', '…', 40)").as_string())
        << hit.ref;
  }

  // The title weight matters: with equal weights the note would score less.
  const auto equal = tool_rows(file_of(kAccount), expression, 300,
                               "select c.source_id, bm25(memory_fts, 1.0, 1.0) as rank "
                               "from memory_fts join memory_chunk c on c.id = memory_fts.rowid "
                               "where memory_fts match ?1 and c.source_id = 'memo' and c.piece = 0 "
                               "limit ?2");
  ASSERT_EQ(equal.size(), 1u);
  const auto memo =
      std::find_if(hits.begin(), hits.end(), [](auto& h) { return h.ref == "note:memo"; });
  ASSERT_NE(memo, hits.end());
  // Piece 0 matches by its title alone, so the title weight shows directly in its rank. The factor
  // 1.5 asks for a clear gap and not just any difference.
  EXPECT_GT(memo->score, -equal[0].at("rank").to_number<double>() * 1.5);
}

}  // namespace
}  // namespace zendrik::memory_store::test

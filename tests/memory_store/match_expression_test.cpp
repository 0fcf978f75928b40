// The match expression of memory search: tokens, lowercase, filters, stems,
// the "ё" folding and the cap on terms.
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "memory_store/match_expression.h"
#include "support/chat_fixture.h"

namespace zendrik::memory_store::test {
namespace {

struct Case {
  std::string_view query;
  std::string_view expression;
};

TEST(MatchExpression, BuildsTermsByTheRules) {
  const Case cases[] = {
      // Nothing left: no term, so no statement will run.
      {"", ""},
      {"  ?!…, — «» ", ""},
      {"что это", ""},
      {"я ok на TV", ""},
      {"ещё Ещё еще ЕЩЁ всё", ""},
      // Digits count at any length; short letters do not.
      {"42", R"("42"*)"},
      {"ok 42", R"("42"*)"},
      {"7", R"("7"*)"},
      // English plural "s" from five characters, never "ss".
      {"Notes NOTES note", R"("note"*)"},
      {"glass", R"("glass"*)"},
      {"apis", R"("apis"*)"},
      {"books", R"("book"*)"},
      {"class bus", R"("class"* OR "bus"*)"},
      // Russian endings: the longest that leaves four characters.
      {"Книгами", R"("книг"*)"},
      {"памяти", R"("памят"*)"},
      {"делать", R"("дела"* OR "дёла"*)"},
      {"стол", R"("стол"*)"},
      {"Памяти notes", R"("памят"* OR "note"*)"},
      // Letters and numbers of any script make tokens; other characters cut.
      {"naïve_café-au-lait", R"("naïve"* OR "café"* OR "lait"*)"},
      {"ⅫⅫⅫ x² x²³⁴", R"("ⅻⅻⅻ"* OR "x²³⁴"*)"},
      {"ΣΟΦΟΣ", R"("σοφος"*)"},
      {"İstanbul", "\"i\xCC\x87stanbul\"*"},
      {"user@example.com", R"("user"* OR "example"* OR "com"*)"},
      {"\"quoted\" OR NEAR(x) AND*", R"("quoted"* OR "near"*)"},
      // "ё" is read as "е"; each "е" of a stem also gets its "ё" form.
      {"ёлка", R"("елка"* OR "ёлка"*)"},
      {"Ёлка", R"("елка"* OR "ёлка"*)"},
      {"елка", R"("елка"* OR "ёлка"*)"},
      {"зелёный", R"("зелен"* OR "зёлен"* OR "зелён"*)"},
      {"ёлка елка Ёлки", R"("елка"* OR "ёлка"* OR "елки"* OR "ёлки"*)"},
      {"переселенец", R"("переселенец"* OR "пёреселенец"* OR "перёселенец"* OR )"
                      R"("пересёленец"* OR "переселёнец"*)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(match_expression_for(c.query), c.expression) << "query: " << c.query;
}

TEST(MatchExpression, IsOnlyQuotedAlphanumericTerms) {
  const std::string expression =
      match_expression_for(R"(a"b ""x"" 'drop table' -- ; NOT * ^col: {a b} "Ёж" ёжик)");
  EXPECT_EQ(expression, R"("drop"* OR "table"* OR "not"* OR "col"* OR "ежик"* OR "ёжик"*)");
}

// The plain form keeps "ё" as written and adds no variants.
TEST(MatchExpression, PlainFormLeavesYoAlone) {
  const MatchOptions plain{.max_stems = SIZE_MAX, .fold_yo = false};
  EXPECT_EQ(match_expression_for("Ёлка елка", plain), R"("ёлка"* OR "елка"*)");
}

TEST(MatchExpression, KeepsTheFirst32DistinctStemsOfALongText) {
  const fixture::ChatFixture words{fixture::ChatFixtureOptions{}};
  const std::string text = words.text(7, 1000);
  const auto all = query_stems(text, {.max_stems = SIZE_MAX});
  ASSERT_GT(all.size(), 2 * kMaxQueryTerms) << "the text should hold many distinct words";
  const auto capped = query_stems(text);
  EXPECT_EQ(capped, std::vector<std::string>(all.begin(), all.begin() + kMaxQueryTerms));
  // Variants come on top of the 32 terms.
  const std::string expression = match_expression(capped);
  std::size_t terms = 0;
  for (std::size_t at = expression.find("\"*"); at != std::string::npos;
       at = expression.find("\"*", at + 1))
    ++terms;
  std::size_t variants = 0;
  for (const auto& stem : capped)
    for (std::size_t at = stem.find("е"), n = 0; at != std::string::npos && n < kMaxYoVariants;
         at = stem.find("е", at + 1), ++n)
      ++variants;
  EXPECT_EQ(terms, kMaxQueryTerms + variants);
  // A short query is not touched by the cap.
  EXPECT_EQ(query_stems("alpha beta gamma").size(), 3u);
}

}  // namespace
}  // namespace zendrik::memory_store::test

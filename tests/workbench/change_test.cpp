// The bounded change summary and the syntax receipt: the edge cases in one
// table each, a randomized run over large texts that checks the bounds, and
// the position of JSON errors.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "lib/json.h"
#include "workbench/change.h"

namespace zendrik::workbench {
namespace {

namespace json = boost::json;

std::string lines_of(int from, int to, std::string_view stem = "line") {
  std::string text;
  for (int i = from; i <= to; ++i) text += std::string(stem) + std::to_string(i) + "\n";
  return text;
}

// "-3:c" for a removed row with oldNo 3, "+3:X" for an added one; a cut
// row ends with "!".
std::string rows_text(const json::array& rows) {
  std::string out;
  for (const json::value& item : rows) {
    const json::object& row = item.as_object();
    const bool removed = row.at("type") == "removed";
    if (!out.empty()) out += ' ';
    out += (removed ? "-" : "+") + to_json(row.at(removed ? "oldNo" : "newNo")) + ":" +
           std::string(row.at("text").as_string()) + (row.contains("truncated") ? "!" : "");
  }
  return out;
}

// The row numbers only: "-1..19 +82..100" style runs are spelled out.
std::string numbers(const json::array& rows) {
  std::string out;
  for (const json::value& item : rows) {
    const json::object& row = item.as_object();
    const bool removed = row.at("type") == "removed";
    if (!out.empty()) out += ' ';
    out += (removed ? "-" : "+") + to_json(row.at(removed ? "oldNo" : "newNo"));
  }
  return out;
}

std::string run(std::string_view prefix, int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i)
    out += (out.empty() ? "" : " ") + std::string(prefix) + std::to_string(i);
  return out;
}

TEST(BoundedFileChange, EdgeCasesOfTheChangedRegion) {
  const std::string wide(300, 'w');
  const std::string exact(125, 'e');
  const std::string split_char = std::string(124, 's') + "ж";  // ж's bytes are 125 and 126
  struct Row {
    std::string what, before, after;
    bool is_new;
    std::string head;  // removed, added, more, truncated, newlineChanged
    std::string rows;  // rows_text, or numbers when it starts with "#"
  };
  const Row rows[] = {
      {"equal", "a\nb\n", "a\nb\n", false, "0 0 0 false -", ""},
      {"one line replaced", "a\nb\nc\nd\ne\n", "a\nb\nX\nd\ne\n", false, "1 1 0 false -",
       "-3:c +3:X"},
      {"one line inserted", "a\nb\n", "a\nX\nb\n", false, "1 2 0 false -", "-2:b +2:X +3:b"},
      {"character appended", "a", "ax", false, "1 1 0 false -", "-1:a +1:ax"},
      {"line feed appended", "a", "a\n", false, "1 1 0 false true", "-1:a +1:a"},
      {"new file of 100 lines", "", lines_of(1, 100), true, "0 100 62 true true",
       "#" + run("+", 1, 19) + " " + run("+", 82, 100)},
      {"100 lines for 100 others", lines_of(1, 100, "old"), lines_of(1, 100, "new"), false,
       "100 100 162 true -",
       "#" + run("-", 1, 10) + " " + run("-", 92, 100) + " " + run("+", 1, 10) + " " +
           run("+", 92, 100)},
      {"100 lines for 5", lines_of(1, 100, "old"), lines_of(1, 5, "new"), false, "100 5 67 true -",
       "#" + run("-", 1, 17) + " " + run("-", 85, 100) + " " + run("+", 1, 5)},
      {"a wide line", "x\n", wide + "\n", false, "1 1 0 true -",
       "-1:x +1:" + std::string(125, 'w') + "…!"},
      {"exactly 125 bytes", "x\n", exact + "\n", false, "1 1 0 false -", "-1:x +1:" + exact},
      {"a character across byte 125", "x\n", split_char + "\n", false, "1 1 0 true -",
       "-1:x +1:" + std::string(124, 's') + "…!"},
  };
  for (const Row& row : rows) {
    const json::value summary = bounded_file_change("p.txt", row.before, row.after, row.is_new);
    ASSERT_TRUE(summary.is_object()) << row.what;
    const json::object& s = summary.as_object();
    const std::string head = to_json(s.at("removed")) + " " + to_json(s.at("added")) + " " +
                             to_json(s.at("more")) + " " + to_json(s.at("truncated")) + " " +
                             (s.contains("newlineChanged") ? to_json(s.at("newlineChanged")) : "-");
    EXPECT_EQ(head, row.head) << row.what;
    const json::array& lines = s.at("lines").as_array();
    if (row.rows.starts_with('#')) {
      EXPECT_EQ(numbers(lines), row.rows.substr(1)) << row.what;
    } else {
      EXPECT_EQ(rows_text(lines), row.rows) << row.what;
    }
    EXPECT_EQ(s.at("path"), "p.txt");
    EXPECT_EQ(s.at("isNew"), row.is_new);
  }
}

TEST(BoundedFileChange, EscapedRowsLeaveFromTheMiddleUntilTheTextFits) {
  std::string quotes;
  for (int i = 0; i < 100; ++i) quotes += std::string(125, '"') + "\n";
  const json::value summary = bounded_file_change("q", "", quotes, true);
  ASSERT_TRUE(summary.is_object());
  EXPECT_LE(to_sorted_json(summary).size(), kSummaryBytes);
  EXPECT_EQ(numbers(summary.at("lines").as_array()), run("+", 1, 14) + " " + run("+", 87, 100));
  EXPECT_EQ(summary.at("more"), 72);
  EXPECT_EQ(to_sorted_json(summary), to_json(summary));  // keys already in ascending order
  // A path that alone passes the bound leaves nothing to drop.
  EXPECT_TRUE(bounded_file_change(std::string(9000, 'p'), "a", "b", false).is_null());
}

// Text of random lines with characters JSON escapes, Cyrillic and long runs.
std::string random_text(std::mt19937& random, std::size_t bytes) {
  static const std::string_view fragments[] = {"a",  "ж",    "\"",    "\\",
                                               "\t", "\x01", "word ", "€",
                                               "\n", "\n",   "\r\n",  std::string_view("\0", 1)};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(fragments) - 1);
  std::uniform_int_distribution<std::size_t> run(1, 300);
  std::string text;
  while (text.size() < bytes) {
    const std::string_view fragment = fragments[pick(random)];
    for (std::size_t n = run(random); n > 0 && text.size() < bytes; --n) text += fragment;
  }
  return text;
}

TEST(BoundedFileChange, RandomChangesStayWithinTheBounds) {
  std::mt19937 random(20241215);
  std::uniform_int_distribution<std::size_t> size(0, 2 * 1024 * 1024);
  for (int round = 0; round < 24; ++round) {
    const std::string before =
        random_text(random, round % 3 == 0 ? 0 : size(random) / (round % 4 + 1));
    std::string after = before;
    std::uniform_int_distribution<std::size_t> at(0, after.size());
    std::size_t from = at(random), to = at(random);
    if (from > to) std::swap(from, to);
    after.replace(from, to - from, random_text(random, size(random) % 70'000));
    const json::value summary = bounded_file_change("src/file.txt", before, after, before.empty());
    ASSERT_TRUE(summary.is_object()) << round;
    const json::object& s = summary.as_object();
    const json::array& lines = s.at("lines").as_array();
    EXPECT_LE(to_sorted_json(summary).size(), kSummaryBytes) << round;
    EXPECT_LE(lines.size(), kRowBudget) << round;
    for (const json::value& row : lines)
      EXPECT_LE(row.at("text").as_string().size(), 128u) << round;
    EXPECT_EQ(s.at("more").as_uint64() + lines.size(),
              s.at("removed").as_uint64() + s.at("added").as_uint64())
        << round;
  }
}

TEST(SyntaxReceipt, OnlyJsonByItsExtension) {
  EXPECT_EQ(to_json(*syntax_receipt("conf/A.JSON", "{}")), R"({"kind":"json","ok":true})");
  for (const char* path :
       {".json", "dir/.json", "Makefile", "a.json.txt", "dir.json/file", "a.jsonl"})
    EXPECT_FALSE(syntax_receipt(path, "{").has_value()) << path;
}

TEST(SyntaxReceipt, ErrorsCarryTheReadersStopPosition) {
  const std::pair<std::string, std::string> rows[] = {
      {"", "1:0"},
      {"{", "1:1"},
      {R"({"a":1,})", "1:8"},
      {"[1,2", "1:4"},
      {"\n\n  x", "3:3"},
      {R"({"a" 1})", "1:6"},
      {"tru", "1:3"},
      {"1 2", "1:3"},
      {"[\n1,\n]", "3:1"},
      {R"("abc)", "1:4"},
      {"{\"a\":\n\n  nul}", "3:3"},
  };
  for (const auto& [text, position] : rows) {
    const auto receipt = syntax_receipt("x.json", text);
    ASSERT_TRUE(receipt) << text;
    EXPECT_EQ(receipt->at("ok"), false) << text;
    EXPECT_EQ(to_json(receipt->at("line")) + ":" + to_json(receipt->at("column")), position)
        << text;
    // The reader's own sentence, without its position.
    const std::string reader = parse_json(text).error();
    EXPECT_EQ(std::string(receipt->at("message").as_string()),
              reader.substr(0, reader.find(" at line ")))
        << text;
  }
}

}  // namespace
}  // namespace zendrik::workbench

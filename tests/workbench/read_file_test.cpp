// Reading project text files: the whole and ranged answers over a table of
// files, digests against sha256sum, files that are no files (answered
// without blocking), and the bound on what is read of a huge file.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "lib/json.h"
#include "platform/text.h"
#include "support/project_tree.h"
#include "workbench/paths.h"
#include "workbench/read_file.h"

namespace zendrik::workbench {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using Range = std::optional<std::uint64_t>;

std::string numbered(std::uint64_t number, std::string_view text) {
  std::string field = std::to_string(number);
  return std::string(6 - std::min<std::size_t>(6, field.size()), ' ') + field + "\t" +
         std::string(text);
}

// A file of `lines` lines "line N".
std::string many_lines(std::size_t lines) {
  std::string text;
  for (std::size_t i = 1; i <= lines; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

class ReadFile : public ::testing::Test {
 protected:
  json::object read(std::string_view relative, Range start = {}, Range count = {}) {
    auto result = project_read_file(tree_.root().string(), relative, start, count);
    EXPECT_TRUE(result) << relative << ": " << result.error();
    return result ? *result : json::object{};
  }
  std::string refused(std::string_view relative, Range start = {}, Range count = {}) {
    auto result = project_read_file(tree_.root().string(), relative, start, count);
    return result ? "read: " + to_json(*result) : result.error();
  }
  test::ProjectTree tree_;
};

TEST_F(ReadFile, AnswersWholeAndRangedReadsAsTheTableSays) {
  tree_.write("empty", "");
  tree_.write("ab", "a\nb");
  tree_.write("ab-feed", "a\nb\n");
  tree_.write("crlf", "a\r\nb\r\n");
  tree_.write("three", "1\n2\n3\n");
  tree_.write("long-line", std::string(100'000, 'x') + "\nsecond\n");
  tree_.write("many", many_lines(2500));
  const std::string cut =
      numbered(1, std::string(100'000, 'x')).substr(0, 60'000) + "…(строка обрезана)";
  struct Row {
    std::string file;
    Range start, count;
    std::string expected;  // the answer without "modified" and "sha256"
  };
  const Row rows[] = {
      {"empty",
       {},
       {},
       R"({"binary":false,"content":"","size":0,"total_lines":0,"truncated":false})"},
      {"empty",
       1,
       {},
       R"({"binary":false,"content":"","end_line":null,"next_line":null,"ranged":true,"size":0,"start_line":1,"total_lines":0,"truncated":false})"},
      {"ab",
       1,
       {},
       R"({"binary":false,"content":"     1\ta\n     2\tb","end_line":2,"next_line":null,"ranged":true,"size":3,"start_line":1,"total_lines":2,"truncated":false})"},
      {"ab-feed",
       {},
       2,
       R"({"binary":false,"content":"     1\ta\n     2\tb","end_line":2,"next_line":null,"ranged":true,"size":4,"start_line":1,"total_lines":2,"truncated":false})"},
      {"crlf",
       1,
       {},
       R"({"binary":false,"content":"     1\ta\n     2\tb","end_line":2,"next_line":null,"ranged":true,"size":6,"start_line":1,"total_lines":2,"truncated":false})"},
      {"crlf",
       {},
       {},
       R"({"binary":false,"content":"a\r\nb\r\n","size":6,"total_lines":2,"truncated":false})"},
      {"three",
       5,
       {},
       R"({"binary":false,"content":"","end_line":null,"next_line":null,"ranged":true,"size":6,"start_line":5,"total_lines":3,"truncated":false})"},
      {"three", 2, 1,
       R"({"binary":false,"content":"     2\t2","end_line":2,"next_line":3,"ranged":true,"size":6,"start_line":2,"total_lines":3,"truncated":false})"},
      {"long-line",
       1,
       {},
       R"({"binary":false,"content":)" + to_json_string(cut) +
           R"(,"end_line":1,"next_line":2,"ranged":true,"size":100008,"start_line":1,"total_lines":2,"truncated":false})"},
  };
  for (const Row& row : rows) {
    const json::object answer = read(row.file, row.start, row.count);
    EXPECT_TRUE(answer.contains("modified") && answer.contains("sha256")) << row.file;
    json::object rest;  // in the answer's own order
    for (const auto& [key, value] : answer)
      if (key != "modified" && key != "sha256") rest[key] = value;
    EXPECT_EQ(to_json(rest), row.expected) << row.file << " " << row.start.value_or(0);
  }
  for (const Range count : {Range(5000), Range()}) {
    const json::object slice = read("many", 1, count);
    EXPECT_EQ(slice.at("end_line"), 2000);
    EXPECT_EQ(slice.at("next_line"), 2001);
  }
  EXPECT_EQ(read("many", 2500, 10).at("content").as_string(), numbered(2500, "line 2500"));
}

TEST_F(ReadFile, LargeFilesKeepTheirBoundsAndDigests) {
  std::string text;
  while (text.size() < 1'499'900) text += "строка текста " + std::to_string(text.size()) + "\n";
  text.append(1'499'999 - text.size(), 'a');
  text += '\n';
  const fs::path middle = tree_.write("middle.txt", text);
  const json::object whole = read("middle.txt");
  EXPECT_EQ(whole.at("sha256").as_string(), test::system_sha256(middle));
  EXPECT_EQ(whole.at("truncated"), true);
  EXPECT_EQ(whole.at("total_lines"), count_lines(text));
  EXPECT_EQ(whole.at("content").as_string(),
            platform::lossy_utf8(std::string_view(text).substr(0, kWholeContentCap)));
  const json::object last = read("middle.txt", count_lines(text), {});
  EXPECT_EQ(last.at("truncated"), false);
  EXPECT_EQ(last.at("next_line"), nullptr);
  EXPECT_EQ(last.at("sha256"), whole.at("sha256"));

  const std::string big(3'000'000, 'y');
  tree_.write("big.txt", std::string(big).replace(1'000'000, 1, "\n"));
  const json::object ranged = read("big.txt", 1, {});
  EXPECT_EQ(ranged.at("sha256"), nullptr);
  EXPECT_EQ(ranged.at("truncated"), true);
  EXPECT_EQ(ranged.at("total_lines"), 2);  // only the first 2,097,153 bytes exist
  EXPECT_EQ(read("big.txt").at("sha256"), nullptr);
}

TEST_F(ReadFile, BinaryByAnEarlyZeroOrInvalidWholeText) {
  std::string early(9000, 'a');
  early[7999] = '\0';
  std::string late(9000, 'a');
  late[8000] = '\0';
  tree_.write("early", early);
  tree_.write("late", late);
  tree_.write("invalid", "ok \xff bytes");
  EXPECT_EQ(to_json(read("early", 1, {})), R"({"binary":true,"content":"","modified":)" +
                                               to_json(read("early").at("modified")) +
                                               R"(,"size":9000,"truncated":false})");
  EXPECT_EQ(read("late").at("binary"), false);
  EXPECT_EQ(read("invalid").at("binary"), true);
  std::string huge_invalid(2'200'000, 'z');
  huge_invalid[10] = '\xff';
  tree_.write("huge-invalid", huge_invalid);
  const json::object lossy = read("huge-invalid", 1, 1);
  EXPECT_EQ(lossy.at("binary"), false);
  EXPECT_NE(std::string(lossy.at("content").as_string()).find("\xEF\xBF\xBD"), std::string::npos);
}

TEST_F(ReadFile, RefusalsInTheirOrder) {
  EXPECT_EQ(refused("ab", 0, 0), kStartLineZero);
  EXPECT_EQ(refused("ab", 1, 0), kLineCountZero);
  EXPECT_EQ(refused("../secret", 0, {}), kStartLineZero);
  EXPECT_EQ(refused("../secret"), kOutsideProject);
  EXPECT_EQ(refused("link-out/secret"), kOutsideProject);
  EXPECT_EQ(refused("docs"), kNotAFile);
  EXPECT_EQ(refused("missing"), "No such file or directory (os error 2)");
  EXPECT_EQ(read("link-file").at("content"), "int main() {}\n");
}

TEST_F(ReadFile, NoFilesAnswerAtOnce) {
  tree_.link("fifo-link", "fifo");
  tree_.link("zero", "/dev/zero");
  EXPECT_EQ(refused("fifo"), kNotAFile);  // no writer ever opens it
  EXPECT_EQ(refused("fifo-link", 1, {}), kNotAFile);
  EXPECT_EQ(refused("zero"), kOutsideProject);

  // A socket cannot even be opened for reading.
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (tree_.root() / "socket").string();
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(refused("socket"), kNotAFile);
  ::close(listener);
}

// Ranged reads at the start, the end and beyond it, of texts with and
// without a final line feed, with an empty last line and with CRLF ends.
TEST_F(ReadFile, RangesAtTheStartTheEndAndBeyond) {
  tree_.write("plain", "a\nb\nc");
  tree_.write("empty-last", "a\n\n");
  tree_.write("crlf-end", "one\r\ntwo\r");
  struct Row {
    std::string file;
    Range start, count;
    std::string content;
    std::string end_line, next_line;  // JSON
    std::uint64_t total;
  };
  const Row rows[] = {
      {"plain", 1, 1, numbered(1, "a"), "1", "2", 3},
      {"plain", 3, {}, numbered(3, "c"), "3", "null", 3},
      {"plain", 2, 5, numbered(2, "b") + "\n" + numbered(3, "c"), "3", "null", 3},
      {"plain", 4, {}, "", "null", "null", 3},
      {"plain", 1'000'000, 1, "", "null", "null", 3},
      {"empty-last", 2, {}, numbered(2, ""), "2", "null", 2},
      {"empty-last", 3, {}, "", "null", "null", 2},
      {"crlf-end", 1, {}, numbered(1, "one") + "\n" + numbered(2, "two"), "2", "null", 2},
  };
  for (const Row& row : rows) {
    const json::object answer = read(row.file, row.start, row.count);
    const auto where = row.file + " from " + std::to_string(*row.start);
    EXPECT_EQ(answer.at("content").as_string(), row.content) << where;
    EXPECT_EQ(to_json(answer.at("end_line")), row.end_line) << where;
    EXPECT_EQ(to_json(answer.at("next_line")), row.next_line) << where;
    EXPECT_EQ(answer.at("total_lines"), row.total) << where;
    EXPECT_EQ(answer.at("start_line"), *row.start) << where;
  }
  EXPECT_EQ(slice_lines("a\nb", 0, 1).at("content").as_string(), "");
  // A number longer than its field of six takes more room.
  const std::string feeds(1'234'567, '\n');
  EXPECT_EQ(slice_lines(feeds + "x", 1'234'568, 1).at("content").as_string(), "1234568\tx");
}

// The slice budget counts characters, not bytes: lines of two-byte letters
// that fill it exactly, one letter too many, and one line far past it.
TEST_F(ReadFile, TheSliceBudgetCountsCharacters) {
  const auto letters = [](std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += "\xD0\xB6";  // ж
    return text;
  };
  // Each numbered line is 7 + 992 characters and takes 1,000 of the budget.
  std::string exact, over;
  for (int i = 0; i < 70; ++i) exact += letters(992) + "\n";
  over = letters(993) + "\n" + exact;
  tree_.write("exact", exact);
  tree_.write("over", over);
  const json::object fits = read("exact", 1, {});
  EXPECT_EQ(fits.at("end_line"), 60);
  EXPECT_EQ(fits.at("next_line"), 61);
  EXPECT_EQ(read("over", 1, {}).at("end_line"), 59);
  EXPECT_EQ(read("exact", 11, {}).at("end_line"), 70);

  tree_.write("long", letters(70'000) + "\nnext\n");
  const json::object cut = read("long", 1, {});
  EXPECT_EQ(cut.at("content").as_string(),
            numbered(1, letters(60'000 - 7)) + std::string(kLineCutMark));
  EXPECT_EQ(cut.at("next_line"), 2);
}

// A second line that fills the budget exactly is taken, one a character
// longer is not, wherever the first line's feed and its last two-byte
// letter fall within the 64-byte blocks the text is scanned in, the second
// line ending in turn with a feed, CR LF, a CR or nothing.
TEST(SliceLines, CountsCharactersUpToTheFeedAtEveryAlignment) {
  const auto letters = [](std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += "\xD0\xB6";
    return text;
  };
  for (std::size_t ascii = 0; ascii < 66; ++ascii) {
    for (const std::string_view end : {"\n", "\r\n"}) {
      const std::string first = std::string(ascii, 'x') + letters(3);
      const std::size_t first_used = 7 + ascii + 3 + 1;
      const std::size_t fits = kSliceBudget - first_used - 1 - 7;
      const std::string_view last_ends[] = {"\n", "\r\n", "\r", ""};
      const std::string_view last_end = last_ends[ascii % std::size(last_ends)];
      for (const std::size_t extra : {0, 1}) {
        const std::string text =
            first + std::string(end) + letters(fits + extra) + std::string(last_end);
        const json::object slice = slice_lines(text, 1, 10);
        const auto where = std::to_string(ascii) + " " + std::to_string(extra) + " " +
                           std::to_string(last_end.size());
        EXPECT_EQ(slice.at("end_line"), extra == 0 ? 2 : 1) << where;
        EXPECT_EQ(slice.at("total_lines"), 2) << where;
        const std::string content(slice.at("content").as_string());
        EXPECT_EQ(content.substr(0, content.find('\n')), numbered(1, first)) << where;
      }
    }
  }
}

// The lines of a text as a slice sees them: split at feeds, a CR before
// a feed (or at the end) dropped.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t feed = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, feed - at);
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(line);
    at = feed + 1;
  }
  return lines;
}

// Slices of random texts against the lines read one by one and numbered,
// the budget spent a character (not a byte) at a time: feeds, CR LF, a
// lone CR, letters of two to four bytes and long runs fall anywhere within
// the 64-byte blocks the slicer scans, from any start line. The large texts
// run out of budget before they run out of lines.
TEST(SliceLines, MatchesTheLinesReadOneByOne) {
  const std::string_view letters[] = {"a",
                                      "\xD0\xB6",
                                      "\xE2\x82\xAC",
                                      "\xF0\x9D\x84\x9E",
                                      "\r",
                                      "0123456789abcdefghijklmnopqrstuvwxyz0123456789"};
  const std::string_view ends[] = {"\n", "\r\n", "\n\n"};
  std::mt19937 random(7);
  for (int round = 0; round < 500; ++round) {
    const bool large = round % 10 == 0;
    const std::size_t bytes = large ? 90'000 + random() % 60'000 : random() % 700;
    const std::size_t longest_line = large ? 120 : 12;
    std::string text;
    while (text.size() < bytes) {
      for (std::size_t n = random() % longest_line; n > 0; --n)
        text += letters[random() % std::size(letters)];
      if (random() % 8 != 0 || text.size() < bytes) text += ends[random() % std::size(ends)];
    }
    const std::vector<std::string> lines = lines_of(text);
    const std::uint64_t start = large ? 1 + random() % 10 : 1 + random() % (lines.size() + 2);
    const std::uint64_t count = large ? 2'000 : 1 + random() % 40;
    std::string expected;
    std::uint64_t end = 0;
    std::size_t used = 0;
    for (std::uint64_t n = start; n < start + count && n <= lines.size(); end = n++) {
      const std::string line = numbered(n, lines[n - 1]);
      const auto chars = static_cast<std::size_t>(std::ranges::count_if(
          line, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
      if (n > start && used + chars + 1 > kSliceBudget) break;
      used += chars + 1;
      expected += (n > start ? "\n" : "") + line;
    }
    const json::object slice = slice_lines(text, start, count);
    const std::string where = std::to_string(round) + ": from " + std::to_string(start);
    EXPECT_EQ(slice.at("content").as_string(), expected) << where;
    EXPECT_EQ(slice.at("total_lines"), lines.size()) << where;
    EXPECT_EQ(to_json(slice.at("end_line")), end == 0 ? "null" : std::to_string(end)) << where;
    if (large) {
      EXPECT_LT(end, lines.size()) << where << ": the budget ran out";
    }
  }
}

// Line numbers keep their field of six places as they gain digits, and
// take more room past it.
TEST(SliceLines, NumbersGainDigitsAlongASlice) {
  const std::string feeds(999'997, '\n');
  EXPECT_EQ(slice_lines(feeds + "a\nb\nc\nd", 999'998, 4).at("content").as_string(),
            "999998\ta\n999999\tb\n1000000\tc\n1000001\td");
  EXPECT_EQ(slice_lines("\n\n\n\n\n\n\n\nh\ni\nj", 9, 3).at("content").as_string(),
            "     9\th\n    10\ti\n    11\tj");
}

// Line counts of texts whose feeds fill whole blocks of the counter and
// spill past them, and of the empty text and one without a final feed.
TEST(CountLines, CountsEveryFeedWhateverTheLength) {
  const struct {
    std::string text;
    std::uint64_t lines;
  } rows[] = {
      {"", 0},
      {"x", 1},
      {"\n", 1},
      {"a\nb", 2},
      {std::string(15, '\n') + "x", 16},
      {std::string(16, '\n'), 16},
      {std::string(4080, '\n'), 4080},
      {std::string(4081, '\n') + "\xD0\xB6", 4082},
      {std::string(100'003, '\n'), 100'003},
  };
  for (const auto& row : rows) EXPECT_EQ(count_lines(row.text), row.lines) << row.text.size();
  std::string mixed;
  for (int i = 0; i < 10'000; ++i) mixed += i % 3 == 0 ? "\n" : "\xD0\xB6\n\n.";
  mixed += ".";
  EXPECT_EQ(count_lines(mixed), static_cast<std::uint64_t>(std::ranges::count(mixed, '\n')) + 1);
}

std::uint64_t bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

TEST_F(ReadFile, AHugeSparseFileIsReadOnlyUpToTheCap) {
  // Text first, so that the zeros past the sniffed bytes leave it a text.
  std::string start;
  while (start.size() < 2 * kBinarySniff) start += "text of a huge file\n";
  const fs::path sparse = tree_.write("sparse.txt", start);
  ASSERT_EQ(::truncate(sparse.c_str(), 4LL << 30), 0);
  const std::uint64_t before = bytes_read_so_far();
  const json::object answer = read("sparse.txt");
  const std::uint64_t after = bytes_read_so_far();
  EXPECT_EQ(answer.at("sha256"), nullptr);
  EXPECT_EQ(answer.at("size"), 4ULL << 30);
  // The cap, and the one read of /proc/self/io that measured `before`.
  EXPECT_LE(after - before, kReadCap + 4096);
  EXPECT_GE(after - before, kReadCap);
}

}  // namespace
}  // namespace zendrik::workbench

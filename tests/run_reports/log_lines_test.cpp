// Picking a run's lines from the end of a log, and reading that end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_reports/log_lines.h"
#include "support/temp_dir.h"

namespace zendrik::run_reports {
namespace {

namespace fs = std::filesystem;

// A model-call line of run `run` padded to exactly `size` bytes.
std::string step(const std::string& run, std::size_t size = 0, const std::string& tag = "") {
  // For a one-letter run this prefix is 20 bytes long, so with the 2 closing bytes a size of
  // 16,384 needs 16,362 of padding. A size too small for the line, such as the default 0, adds
  // none.
  std::string line = R"({"runId":")" + run + R"(","tag":")" + tag;
  const std::size_t closing = 2;  // "}
  if (size > line.size() + closing) line += std::string(size - line.size() - closing, 'p');
  return line + "\"}";
}

std::string relay(const std::string& fields) {
  return "{" + fields + "}";
}

// Every line gets a line feed, the last one too; cases about an unfinished last line build their
// text by hand.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

struct Case {
  const char* what;
  std::string text;
  Selection selection;
  std::string expected;
};

TEST(RunLogLines, SelectionTable) {
  std::vector<std::string> thirty_one;
  for (int i = 0; i < 31; ++i) thirty_one.push_back(step("A", 0, std::to_string(i)));
  std::string newest_thirty;
  for (int i = 1; i < 31; ++i) newest_thirty += (i > 1 ? "\n" : "") + thirty_one[i];

  // Lines are taken from the newest backwards: big3 and big2 fit the budget, big1 does not, and
  // the walk stops there instead of going on to the short line before it.
  const std::string big1 = step("A", 16000, "1"), big2 = step("A", 16000, "2"),
                    big3 = step("A", 16000, "3");
  // The line over the limit is placed last, so it is met first; the older one still being picked
  // shows that a long line is skipped and does not end the walk.
  const std::string at_limit = step("A", 16384), over_limit = step("A", 16385);
  // Matches time_ms from 100 to 200. The value must also be written as an integer: 150.0 lies
  // inside the window and is still left out. A runId that is present decides alone, so a numeric
  // one hides a matching run_id.
  const auto window = relay_lines("A", 100, 200);
  // In the first row "AB" shows that ids are compared whole, and the array that it takes a JSON
  // object to match.
  const std::vector<Case> cases = {
      {"other runs and non-JSON lines are left out",
       joined({step("B"), "not json A", step("A", 0, "x"), R"(["A"])", step("AB")}),
       step_lines("A"), step("A", 0, "x")},
      {"31 matches give the newest 30, oldest first", joined(thirty_one), step_lines("A"),
       newest_thirty},
      {"the byte budget ends the walk even before a short older line",
       joined({step("A", 0, "short"), big1, big2, big3}), step_lines("A"), big2 + "\n" + big3},
      {"16,384 bytes are taken, 16,385 skipped", joined({at_limit, over_limit}), step_lines("A"),
       at_limit},
      {"CRLF loses both characters", step("A", 0, "1") + "\r\n" + step("A", 0, "2") + "\r\n",
       step_lines("A"), step("A", 0, "1") + "\n" + step("A", 0, "2")},
      {"a last line without a line feed counts", step("A", 0, "1") + "\n" + step("A", 0, "2"),
       step_lines("A"), step("A", 0, "1") + "\n" + step("A", 0, "2")},
      {"a number runId never matches", step("A") + "\n" + R"({"runId":5})", step_lines("A"),
       step("A")},
      {"relay: runId wins over run_id",
       joined({relay(R"("runId":1,"run_id":"A","time_ms":150)"),
               relay(R"("run_id":"A","time_ms":150)"),
               relay(R"("runId":"A","run_id":"B","time_ms":150)")}),
       window,
       relay(R"("run_id":"A","time_ms":150)") + "\n" +
           relay(R"("runId":"A","run_id":"B","time_ms":150)")},
      {"relay: time bounds are inclusive; 1.5, -1, text and absent never match",
       joined({relay(R"("run_id":"A","time_ms":99)"), relay(R"("run_id":"A","time_ms":100)"),
               relay(R"("run_id":"A","time_ms":200)"), relay(R"("run_id":"A","time_ms":201)"),
               relay(R"("run_id":"A","time_ms":150.0)"), relay(R"("run_id":"A","time_ms":-1)"),
               relay(R"("run_id":"A","time_ms":"150")"), relay(R"("run_id":"A")")}),
       window,
       relay(R"("run_id":"A","time_ms":100)") + "\n" + relay(R"("run_id":"A","time_ms":200)")},
      {"relay without bounds still needs time_ms",
       joined({relay(R"("run_id":"A")"), relay(R"("run_id":"A","time_ms":1.5)"),
               relay(R"("run_id":"A","time_ms":0)")}),
       relay_lines("A", std::nullopt, std::nullopt), relay(R"("run_id":"A","time_ms":0)")},
      {"empty text", "", step_lines("A"), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(select_lines(c.text, c.selection), c.expected) << c.what;
}

TEST(RunLogLines, TailDropsItsFirstLineUnlessItStartsTheFile) {
  test::TempDir dir;
  EXPECT_EQ(read_tail(dir.path() / "missing.log"), "");

  const std::string small = joined({step("A", 0, "1"), step("A", 0, "2")});
  // A file shorter than the tail is read from its start, so its first line is complete and is
  // kept.
  EXPECT_EQ(read_tail(dir.write("small.log", small)), small);

  // The tail begins exactly at a line start and still loses that line.
  const std::string head_line = std::string(99, 'h') + "\n";
  const std::string first = std::string(kTailBytes / 2 - 1, 'f') + "\n";
  // Together the two lines fill the tail exactly, with head_line just before it. The first is
  // complete, yet it is dropped like any first line of a tail that starts inside the file.
  const std::string second = std::string(kTailBytes / 2 - 1, 's') + "\n";
  EXPECT_EQ(read_tail(dir.write("aligned.log", head_line + first + second)), second);

  // A tail without any line feed gives nothing.
  EXPECT_EQ(read_tail(dir.write("nofeed.log", "x\n" + std::string(kTailBytes, 'y'))), "");

  // Invalid UTF-8 is replaced rather than refused.
  EXPECT_EQ(read_tail(dir.write("bytes.log",
                                "a\xff"
                                "b\n")),
            "a\xEF\xBF\xBD"
            "b\n");
}

// Checks select_from_log against the plain way of reading the whole tail and then selecting; the
// two must agree for every file and selection.
TEST(RunLogLines, ReadingBackwardsInChunksAgreesWithTheWholeTail) {
  test::TempDir dir;
  std::vector<std::string> lines;
  // Lines of every length around the chunk size and the line limit, some of
  // the run, CRLF endings, an invalid byte inside a line of the run, and
  // a file well over the tail's size.
  for (int i = 0; i < 480; ++i) {
    const std::string run = i % 3 ? "A" : "B";
    // The multiplication scatters the lengths between 40 and 20,039 while keeping them the same on
    // each run: i = 1 gives 7,959 and i = 3 gives 3,797.
    std::size_t size = 40 + (i * 7919) % 20000;
    // Forces lengths just over and exactly at the line limit, which the scattered sizes might
    // miss.
    if (i % 50 == 7) size = 16385;
    if (i % 50 == 8) size = 16384;
    std::string line = step(run, size, std::to_string(i));
    // Position 20 is where the tag's text begins, so the bad byte lands inside a string and leaves
    // the run id readable.
    if (i % 11 == 0) line.insert(20, "\xff");
    if (i % 5 == 0) line += "\r";
    lines.push_back(line);
  }
  const std::string text = joined(lines);
  // Without this the big file might fit in the tail, and the cut at its start would go untested.
  ASSERT_GT(text.size(), kTailBytes);
  // The pieces are cut at fixed byte counts, wherever that falls in a line, so a file may begin or
  // break off in the middle of one.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"big.log", text},
      {"small.log", text.substr(text.size() - 300000)},
      {"nofeed-end.log", text.substr(0, 120000) + step("A", 0, "last")},
      {"crlf-tail.log", text.substr(text.size() - 70000) + step("A", 16384) + "\r\n"},
      {"empty.log", ""},
  };
  // Raises the line count and the byte budget so that neither ends the walk early, which makes it
  // go back through the whole tail.
  Selection everything = step_lines("A");
  everything.line_limit = 1000;
  everything.byte_budget = std::size_t(1) << 30;
  for (const auto& [name, content] : files) {
    const fs::path file = dir.write(name, content);
    for (const Selection& selection : {step_lines("A"), step_lines("B"), everything}) {
      EXPECT_EQ(select_from_log(file, selection), select_lines(read_tail(file), selection))
          << name << " " << selection.line_limit;
    }
  }
  // The fixture does reach lines of the run across many chunks.
  EXPECT_GT(select_from_log(dir.path() / "big.log", everything).size(), 1000000u);
}

TEST(RunLogLines, LinksAndForeignFilesReadAsEmpty) {
  test::TempDir dir;
  const fs::path target = dir.write("real.log", step("A") + "\n");
  // The target itself holds a matching line, so an empty result means that the link was not
  // followed.
  fs::create_symlink(target, dir.path() / "link.log");
  EXPECT_EQ(read_tail(dir.path() / "link.log"), "");
  fs::create_directory(dir.path() / "folder.log");
  EXPECT_EQ(read_tail(dir.path() / "folder.log"), "");
  // Giving a file to another owner needs root, so the check for a foreign owner is made only when
  // the tests run as root.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    EXPECT_EQ(read_tail(target), "");
  }
}

}  // namespace
}  // namespace zendrik::run_reports

// The web view's error log in a temporary data folder: the line each report
// becomes, the private folder and file, the deletion past 1 MiB, a link at
// the file's name and parallel reports around the deletion.
#include "desktop/webview_error_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <barrier>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/dispatch_fixture.h"
#include "platform/folders.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zendrik::desktop::error_log_test {
namespace {

namespace fs = std::filesystem;

// The count is in pieces, not bytes: "ж" takes two bytes in UTF-8, so 8,000 of them make 16,000
// bytes.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

unsigned permission_bits(const fs::path& path) {
  // lstat() describes the entry itself, so a link in its place would show the link's own bits
  // instead of its target's.
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  // The mask drops the file type but keeps setuid, setgid and sticky, so a stray special bit fails
  // the comparison too.
  return info.st_mode & 07777;
}

// The text after "unix:<seconds> v0.0.16 " of a line, or nothing when the
// line does not have that shape.
std::optional<std::string> text_of(const std::string& line) {
  // The whole string must match and the captured text takes no line feed, so two lines in one
  // string, or a line without its end, give nothing.
  static const std::regex shape(R"(^unix:\d+ v0\.0\.16 ([^\n]*)\n$)");
  std::smatch match;
  if (!std::regex_match(line, match, shape)) return std::nullopt;
  return match[1].str();
}

class WebviewErrorLog : public ::testing::Test {
 protected:
  WebviewErrorLog() : home_("HOME", dir_.path().string()), xdg_("XDG_DATA_HOME", std::nullopt) {}

  fs::path folder() const { return platform::log_dir(); }
  fs::path file() const { return folder() / kWebviewErrorLogName; }

  // dir_ comes first because home_ is built from its path; it is also destroyed last, after both
  // variables are back to their old values.
  test::TempDir dir_;
  test::ScopedEnv home_;
  test::ScopedEnv xdg_;
};

TEST_F(WebviewErrorLog, FirstReportThroughTheDispatcherMakesAPrivateFolderAndFile) {
  test::AreaTable table(register_webview_error_log_commands);
  ASSERT_TRUE(table.errors().empty());

  // Under mask 022 the usual creation modes would give 0755 and 0644, so the 0700 and 0600
  // expected below must have been asked for. The mask belongs to the whole process, hence its
  // return right after the call.
  const mode_t old_mask = ::umask(022);
  const std::string answer =
      table.call("webview_error_log", R"({"message":"[window] Error: boom"})");
  ::umask(old_mask);

  EXPECT_EQ(answer, "ok null");
  EXPECT_EQ(permission_bits(folder()), 0700u);
  EXPECT_EQ(permission_bits(file()), 0600u);
  EXPECT_EQ(text_of(test::file_bytes(file())), "[window] Error: boom");

  EXPECT_EQ(table.call("webview_error_log", "{}"),
            R"(error "command webview_error_log missing required key message")");
}

TEST_F(WebviewErrorLog, EachReportIsOneLineOfAtMostEightThousandCharacters) {
  const std::string zh_8000 = repeat("ж", 8000);
  struct Row {
    std::string name, message, text;
  };
  // The rows fix the order of the steps: the text is cut to 8,000 characters first, and only then
  // does each line feed become a space, U+23CE and a space. A line feed at place 8,001 is
  // therefore gone before it could be marked. In the last row 7,999 letters and the byte FF fill
  // the limit, so "zz" is dropped and the byte is kept as it came.
  const Row rows[] = {
      {"9,000 characters keep 8,000", repeat("ж", 9000), zh_8000},
      {"a line feed after the cut leaves no mark", zh_8000 + "\nмного", zh_8000},
      {"line feeds become marks", "первая\nвторая\n", "первая \u23CE вторая \u23CE "},
      {"carriage returns stay", "a\r\nb\rc", "a\r \u23CE b\rc"},
      {"an empty message", "", ""},
      {"an ill-formed byte counts as one character", repeat("a", 7999) + "\xFF" + "zz",
       repeat("a", 7999) + "\xFF"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row needs a file of its own, since text_of() accepts a single line. On the first pass
    // there is nothing to remove, which is no error.
    fs::remove(file());
    ASSERT_TRUE(append_webview_error(folder(), row.message).has_value());
    EXPECT_EQ(text_of(test::file_bytes(file())), row.text);
  }
  fs::remove(file());
  ASSERT_TRUE(append_webview_error(folder(), "").has_value());
  EXPECT_TRUE(test::file_bytes(file()).ends_with(" v0.0.16 \n"));
}

TEST_F(WebviewErrorLog, AFileAboveOneMebibyteStartsOver) {
  struct Row {
    std::size_t size;
    bool kept;
  };
  // The size is measured before the new line is added and must exceed the limit: a file of exactly
  // 1,048,576 bytes still grows by one line.
  const Row rows[] = {{1'048'575, true}, {1'048'576, true}, {1'048'577, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    // The closing line feed counts towards the size, so the next report starts on a line of its
    // own.
    const std::string before = std::string(row.size - 1, 'x') + "\n";
    fs::create_directories(folder());
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << before;
    ASSERT_TRUE(append_webview_error(folder(), "next").has_value());
    const std::string after = test::file_bytes(file());
    if (row.kept) {
      ASSERT_TRUE(after.starts_with(before));
      EXPECT_EQ(text_of(after.substr(before.size())), "next");
    } else {
      EXPECT_EQ(text_of(after), "next");
    }
  }
}

TEST_F(WebviewErrorLog, ALinkAtTheFileNameIsRefusedAndItsTargetUntouched) {
  const fs::path target = dir_.write("elsewhere.txt", "keep me\n");
  fs::create_directories(folder());
  fs::create_symlink(target, file());
  const auto result = append_webview_error(folder(), "secret");
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(result.error().empty());
  EXPECT_EQ(test::file_bytes(target), "keep me\n");

  // A link to a large file is not measured through the link either.
  const fs::path large = dir_.write("large.txt", std::string(1'048'600, 'x'));
  // remove() takes away the link and leaves the file it points to.
  fs::remove(file());
  fs::create_symlink(large, file());
  EXPECT_FALSE(append_webview_error(folder(), "secret").has_value());
  EXPECT_EQ(fs::file_size(large), 1'048'600u);
}

TEST_F(WebviewErrorLog, ParallelReportsAroundTheDeletionLoseNoLaterLine) {
  constexpr int kReports = 32;
  // Each report's line is a little over 8,000 bytes; the file starts
  // 100,000 bytes short of the limit, so it crosses the limit after
  // `before_deletion` appends and the next report deletes it.
  const std::size_t start_size = kWebviewErrorLogLimitBytes - 100'000;
  // Two digits, a colon and 7,997 letters are exactly 8,000 characters, so nothing is cut and the
  // id can be read back from the first two.
  auto message = [](int id) { return fmt::format("{:02}:{}", id, std::string(7997, 'm')); };
  const std::size_t line_size = webview_error_line(0, message(0)).size();
  std::size_t size = start_size;
  // With time 0 a line is 8,016 bytes, so 13 appends cross the limit. A ten-digit time makes it
  // 8,025, which still gives 13.
  int before_deletion = 0;
  while (size <= kWebviewErrorLogLimitBytes) size += line_size, ++before_deletion;
  ASSERT_LT(before_deletion, kReports);

  // A lost line shows only in some interleavings: several rounds make one
  // of them likely.
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    fs::create_directories(folder());
    std::ofstream(file(), std::ios::binary | std::ios::trunc)
        << std::string(start_size - 1, 'x') << '\n';
    std::barrier start(kReports);
    std::vector<std::thread> threads;
    // Each thread writes its own int, so no lock is needed; a vector<bool> would pack neighbours
    // into one shared byte.
    std::vector<int> failures(kReports, 0);
    for (int id = 0; id < kReports; ++id) {
      threads.emplace_back([&, id] {
        // Holds every thread until all 32 have started, so that the appends truly compete.
        start.arrive_and_wait();
        if (!append_webview_error(folder(), message(id))) failures[id] = 1;
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(std::count(failures.begin(), failures.end(), 1), 0);

    std::istringstream lines(test::file_bytes(file()));
    std::set<std::string> ids;
    for (std::string line; std::getline(lines, line);) {
      // getline() removed the line feed that text_of() requires. The filler line of x would fail
      // here, so this also proves that the old file went.
      const auto text = text_of(line + "\n");
      ASSERT_TRUE(text.has_value()) << line.substr(0, 40);
      EXPECT_EQ(text->size(), 8000u);
      ids.insert(text->substr(0, 2));
    }
    // 32 reports less the 13 deleted with the old file leave 19 different ids. A smaller number
    // means that a line written after the deletion was lost.
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kReports - before_deletion));
  }
}

}  // namespace
}  // namespace zendrik::desktop::error_log_test

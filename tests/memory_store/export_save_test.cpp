// Saving exported files into Downloads: name cleaning, strict base64, clash
// numbering, exclusive creation past links and racing savers, and a write
// that fails half way.
#include "memory_store/export_save.h"

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/dispatch_fixture.h"
#include "lib/headless_app.h"
#include "lib/json.h"
#include "lib/startup.h"
#include "lib/state_registry.h"
#include "memory_store/commands.h"
#include "platform/base64.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zendrik::memory_store::test {
namespace {

namespace fs = std::filesystem;
using zendrik::test::ScopedEnv;
using zendrik::test::TempDir;

// Reads in binary so bytes compare exactly. A file that cannot be opened reads as an empty string,
// so an empty result alone does not prove that the file exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Lists direct entries only, folders and links included. The iterator throws when the folder is
// missing, so callers need a folder that exists.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder))
    out.insert(entry.path().filename().string());
  return out;
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own `dir_`
// and clash numbers never carry over from one test to another.
class ExportSave : public ::testing::Test {
 protected:
  // Only computes the path. Most tests leave the folder uncreated, so a successful save also shows
  // that `save_export` creates it with its parents.
  fs::path folder() const { return dir_.path() / "home" / "Downloads"; }
  // Saves and answers the name of the file written (or the error text).
  std::string save(std::string_view name, std::string_view data = "aGk=") {
    auto saved = save_export(folder(), name, data);
    if (!saved) return "error: " + saved.error();
    // Checked on every save, so a name with slashes cannot pass by landing in a subfolder or
    // outside Downloads.
    EXPECT_EQ(fs::path(*saved).parent_path(), folder());
    return fs::path(*saved).filename().string();
  }
  TempDir dir_;
};

// The rows share one folder and run in order, so an expected number depends on the rows above: the
// third "board.png" becomes "board (3).png". The number goes before the last dot, giving
// "archive.tar (2).gz", and even "ends (2)." where nothing follows the dot. Moving or inserting a
// row can change later answers.
TEST_F(ExportSave, NamesAreCleanedAndClashesNumberedFromTheCleanName) {
  struct Case {
    std::string_view name;
    std::string_view saved;
  };
  const Case cases[] = {
      {"board.png", "board.png"},
      {"board.png", "board (2).png"},
      {"board.png", "board (3).png"},
      {"archive.tar.gz", "archive.tar.gz"},
      {"archive.tar.gz", "archive.tar (2).gz"},
      {"notes", "notes"},
      {"notes", "notes (2)"},
      {"ends.", "ends."},
      {"ends.", "ends (2)."},
      {"a/b:c\\d.txt", "a_b_c_d.txt"},
      {"  ..hidden.md ", "hidden.md"},
      {"\tTab.md", "_Tab.md"},
      {"Отчёт\u0085 за май.md", "Отчёт_ за май.md"},
      {"x\x7Fy", "x_y"},
      {"", "error: File name is required"},
      {"   ", "error: File name is required"},
      {"...", "error: File name is required"},
      {" \u00A0...", "error: File name is required"},
  };
  for (const auto& c : cases) EXPECT_EQ(save(c.name), c.saved) << c.name;
}

// The clash is with any entry of that name, not just a regular file, so the save moves on to
// number 2.
TEST_F(ExportSave, AFolderOfTheSameNameIsAClash) {
  fs::create_directories(folder() / "board.png");
  EXPECT_EQ(save("board.png"), "board (2).png");
}

TEST_F(ExportSave, ContentIsStrictStandardBase64AndBadInputCreatesNothing) {
  struct Case {
    std::string_view data;
    std::string_view answer;  // the decoded bytes, or "error: " + message
  };
  // Whitespace around the data is dropped, but a newline inside it is refused. "aGl=" fails on its
  // spare bits: three symbols carry 18 bits for two bytes, so the last two must be zero. "k" is 36
  // (100100) and passes, while "l" is 37 (100101) and does not.
  const Case cases[] = {
      {"aGk=\n", "hi"},
      {"  aGk=", "hi"},
      {"", ""},
      {"+/8=", "\xfb\xff"},
      {"aG\nkaGk=", "error: Invalid symbol 10, offset 2."},
      {"aGk-", "error: Invalid symbol 45, offset 3."},
      {"aGk", "error: Invalid input length: 3"},
      {"aGl=", "error: Invalid last symbol 108, offset 2."},
      {"aG=k", "error: Invalid padding"},
  };
  for (const auto& c : cases) {
    auto saved = save_export(folder(), "data.bin", c.data);
    if (c.answer.starts_with("error: ")) {
      ASSERT_FALSE(saved) << c.data;
      EXPECT_EQ("error: " + saved.error(), c.answer) << c.data;
      // This holds for each bad row only because the good rows remove the folder again below.
      // Without that removal, a folder left by an earlier row would fail the check.
      EXPECT_FALSE(fs::exists(folder())) << "a bad call created the folder: " << c.data;
    } else {
      ASSERT_TRUE(saved) << c.data << ": " << saved.error();
      EXPECT_EQ(read_file(*saved), c.answer) << c.data;
      fs::remove_all(folder());
    }
  }
  // Both arguments are bad here, since ".." has nothing left after cleaning, so the answer shows
  // which check wins.
  auto unnamed = save_export(folder(), "..", "not base64!");
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error(), "File name is required");  // the name is checked first
  EXPECT_FALSE(fs::exists(folder()));
}

// A regular file stands where a parent folder is needed, which Linux reports as ENOTDIR, number
// 20. Only the end of the message is compared.
TEST_F(ExportSave, AFileInPlaceOfTheFolderAnswersTheSystemError) {
  dir_.write("home/Downloads", "not a folder");
  auto saved = save_export(folder() / "sub", "a.txt", "aGk=");
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().ends_with("(os error 20)")) << saved.error();
}

TEST_F(ExportSave, LinksNamedLikeTheExportAreSkippedAndTheirTargetsUntouched) {
  fs::create_directories(folder());
  // The parent of the link's target is created, so a save that followed the dangling link would
  // really make planted.png and be caught below. A plain existence check follows links and would
  // report "board.png" as free.
  const fs::path missing = dir_.path() / "elsewhere" / "planted.png";
  fs::create_directories(missing.parent_path());
  fs::create_symlink(missing, folder() / "board.png");
  const fs::path existing = dir_.write("kept.png", "original");
  fs::create_symlink(existing, folder() / "board (2).png");

  EXPECT_EQ(save("board.png"), "board (3).png");
  // Looks at the target path itself without following links, so even a link left there would count
  // as something created.
  EXPECT_FALSE(fs::exists(fs::symlink_status(missing)));
  EXPECT_EQ(read_file(existing), "original");
}

// Neither thread finds the folder ready, so they compete for creating it as well as for each
// number. Fifty distinct names show that no name was given out twice, and the contents show that
// neither thread wrote into the other's file.
TEST_F(ExportSave, ConcurrentSavesOfOneNameNeverShareAFile) {
  constexpr int kPerThread = 25;
  std::vector<std::string> first, second;
  // A fatal assertion returns from the enclosing function, so this lambda must return void. A
  // failure ends only that thread's loop.
  auto saver = [this](std::vector<std::string>& out, std::string_view data) {
    for (int i = 0; i < kPerThread; ++i) {
      auto saved = save_export(folder(), "race.txt", data);
      ASSERT_TRUE(saved) << saved.error();
      out.push_back(*saved);
    }
  };
  // Each thread fills its own vector, passed by `std::ref` because `std::thread` copies its
  // arguments. The vectors are read only after both joins, so they need no lock. The data decodes
  // to "A" and "B".
  std::thread a(saver, std::ref(first), "QQ==");
  std::thread b(saver, std::ref(second), "Qg==");
  a.join();
  b.join();
  EXPECT_EQ(names_in(folder()).size(), 2u * kPerThread);
  for (const auto& path : first) EXPECT_EQ(read_file(path), "A") << path;
  for (const auto& path : second) EXPECT_EQ(read_file(path), "B") << path;
}

TEST_F(ExportSave, AFailedWriteLeavesNoFile) {
  fs::create_directories(folder());
  // Writing past the file size limit raises SIGXFSZ, which ends the process by default. Ignoring
  // it first turns the failure into an EFBIG error from the write.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  // Only the soft limit is lowered. The hard limit stays as it was, so an unprivileged process can
  // raise the soft one again afterwards.
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The 64 decoded bytes exceed the limit of 4, so the write can get part of the way before it
  // fails.
  auto saved = save_export(folder(), "big.bin", platform::encode_base64(std::string(64, 'x')));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  // Limit and handler are put back before the assertions, because a fatal one returns early and
  // would leave the rest of the test program unable to write larger files.
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "File too large (os error 27)");
  EXPECT_TRUE(names_in(folder()).empty());
}

// The byte 0xFF never occurs in UTF-8, so the answered text carries U+FFFD (EF BF BD) in its
// place. The empty data is valid and does not fail the save.
TEST_F(ExportSave, AnIllFormedFolderNameIsAnsweredWithReplacementCharacters) {
  auto saved = save_export(dir_.path() / "bad\xff", "a.txt", "");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, (dir_.path() / "bad\xEF\xBF\xBD" / "a.txt").string());
}

// Through the command table: $HOME/Downloads, else Downloads under the
// working folder when HOME is unset or empty.
TEST_F(ExportSave, TheCommandSavesIntoHomeDownloadsElseTheWorkingFolder) {
  auto built = build_command_table(builtin_catalogue_text(), register_commands);
  ASSERT_TRUE(built) << built.error();
  // Declared before `app`, which is built from it, so that it is destroyed after it.
  StateRegistry states;
  HeadlessApp app(states);
  auto call = [&] {
    return zendrik::test::dispatch_once(**built, app, "draw_export_save",
                                        R"({"fileName":"Чат.md","dataBase64":"aGk="})");
  };
  {
    ScopedEnv home("HOME", (dir_.path() / "home").string());
    Answer answer = call();
    ASSERT_TRUE(answer.ok) << to_json(answer.value);
    EXPECT_EQ(answer.value.as_string(), (folder() / "Чат.md").string());
  }
  // The working folder belongs to the whole process, so it is remembered here and restored before
  // the final check.
  const fs::path cwd = fs::current_path();
  fs::create_directories(dir_.path() / "work");
  fs::current_path(dir_.path() / "work");
  // The first value is no HOME at all, the second an empty one. Both saves must land in the same
  // folder, which is why the second file is numbered (2).
  for (std::optional<std::string> value :
       {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    ScopedEnv home("HOME", value);
    Answer answer = call();
    // Not a fatal assertion, since an early return would skip restoring the working folder below.
    EXPECT_TRUE(answer.ok) << to_json(answer.value);
  }
  fs::current_path(cwd);
  EXPECT_EQ(names_in(dir_.path() / "work" / "Downloads"),
            (std::set<std::string>{"Чат.md", "Чат (2).md"}));
}

}  // namespace
}  // namespace zendrik::memory_store::test

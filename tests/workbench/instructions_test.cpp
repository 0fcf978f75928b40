// The instruction file and the chat workspaces over real temporary folders.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sha256.h"
#include "support/project_tree.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"
#include "workbench/chat_workspace.h"
#include "workbench/instructions.h"

namespace zendrik::workbench {
namespace {

namespace fs = std::filesystem;

// Gives the message of a failed call, or "<no error>" when it succeeded, since error() may not be
// read on an expected that holds a value. A call that wrongly succeeds then shows up as an
// ordinary text mismatch.
template <class T>
std::string error_of(const std::expected<T, std::string>& answer) {
  return answer ? "<no error>" : answer.error();
}

// Flattens the three outcomes into one comparable string. The prefixes keep them apart: an empty
// file gives "text: ", while no file at all gives "null".
std::string answer_of(const std::expected<std::optional<std::string>, std::string>& read) {
  if (!read) return "error: " + read.error();
  return *read ? "text: " + **read : "null";
}

TEST(ProjectInstructions, AnswerTheFileDirectlyInTheFolderOrNothing) {
  test::ProjectTree tree;
  const fs::path root = tree.root();
  // The largest accepted size, 32768 bytes. One more "a" makes the 32769 that the refusal below
  // quotes.
  const std::string exact(kInstructionsCap, 'a');
  tree.write("docs/other.md", "other\n");
  tree.write("sibling.md", "sibling\n");

  struct Row {
    const char* name;
    std::function<void()> arrange;
    std::string answer;
  };
  // Each row sets up AGENTS.md alone; the two link targets written above stay in place for all
  // rows. A link is judged by where its target lies: sibling.md is directly in the root and is
  // read, docs/other.md is inside the project but one level down and is refused.
  const Row rows[] = {
      {"no file", [] {}, "null"},
      {"a folder named AGENTS.md", [&] { fs::create_directory(root / "AGENTS.md"); }, "null"},
      {"a plain file", [&] { tree.write("AGENTS.md", " keep  \n"); }, "text:  keep  \n"},
      {"exactly the cap", [&] { tree.write("AGENTS.md", exact); }, "text: " + exact},
      {"one byte over", [&] { tree.write("AGENTS.md", exact + "a"); },
       "error: AGENTS.md слишком велик: 32769 байт, допустимо не больше 32768"},
      {"invalid UTF-8", [&] { tree.write("AGENTS.md", "ok\xff"); },
       "error: не удалось прочитать AGENTS.md: stream did not contain valid UTF-8"},
      {"a link to a file beside it", [&] { tree.link("AGENTS.md", "sibling.md"); },
       "text: sibling\n"},
      {"a link into a sub-folder", [&] { tree.link("AGENTS.md", "docs/other.md"); },
       std::string("error: ") + std::string(kInstructionsOutside)},
      {"a link outside", [&] { tree.link("AGENTS.md", tree.outside() / "secret"); },
       std::string("error: ") + std::string(kInstructionsOutside)},
      {"a dangling link", [&] { tree.link("AGENTS.md", "missing.md"); }, "null"},
  };
  for (const Row& row : rows) {
    // Clears whatever the previous row left, be it file, folder or link. remove_all does not
    // follow a link, so sibling.md and docs/other.md survive.
    fs::remove_all(root / "AGENTS.md");
    row.arrange();
    EXPECT_EQ(answer_of(project_instructions_read(root.string())), row.answer) << row.name;
  }

  // A missing folder reads like a missing file, whereas a path that is not absolute is an error.
  // The empty path counts as not absolute.
  EXPECT_EQ(answer_of(project_instructions_read((root / "no-such-folder").string())), "null");
  EXPECT_EQ(answer_of(project_instructions_read("relative/folder")),
            "error: путь к проекту должен быть абсолютным");
  EXPECT_EQ(answer_of(project_instructions_read("")),
            "error: путь к проекту должен быть абсолютным");
}

// What project_instructions_read answers for each folder, as a user who may
// open none of the files: run in a child that drops to the test account when
// the test runs as root (whom no file mode stops).
std::vector<std::string> answers_without_read_permission(const std::vector<fs::path>& folders) {
  std::optional<test::AccountIds> account;
  // The account is looked up only for root. For an ordinary user it stays empty and the child
  // keeps its identity, because file modes already bind that user. The bracketed texts match no
  // expected answer, so a failed setup fails the test.
  if (::geteuid() == 0 && !(account = test::test_account())) return {"<no test account>"};
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {"<no pipe>"};
  const pid_t child = ::fork();
  // The child must leave through _exit on every path. Returning would run the destructors of the
  // test's objects and the exit handlers in a second process.
  if (child == 0) {
    ::close(pipe_fds[0]);
    // The order matters: setgroups and setgid need the privilege that setuid gives up, so the user
    // id changes last.
    if (account && (::setgroups(0, nullptr) != 0 || ::setgid(account->gid) != 0 ||
                    ::setuid(account->uid) != 0))
      ::_exit(2);
    std::string out;
    // Adding '\0' as a char puts a real NUL after each answer, which the parent uses as the
    // separator.
    for (const auto& folder : folders)
      out += answer_of(project_instructions_read(folder.string())) + '\0';
    const bool sent =
        ::write(pipe_fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
    ::_exit(sent ? 0 : 3);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[4096];
  // read returns 0 only once no write end is open, which is why the parent closes its own copy
  // first. Reading comes before waitpid so that a child filling the pipe cannot wait on a parent
  // that waits on it.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  std::vector<std::string> answers;
  // Cuts at each NUL: "x\0y\0" gives "x" from 0 to 1, then "y" from 2 to 3, and the search from 4
  // ends the loop. If the child fails before writing, the list is empty.
  for (std::size_t at = 0, end; (end = text.find('\0', at)) != std::string::npos; at = end + 1)
    answers.push_back(text.substr(at, end - at));
  return answers;
}

TEST(ProjectInstructions, AFileThatCannotBeOpenedIsJudgedBySizeThenAsAFailedRead) {
  test::TempDir dir;
  // The test account has to pass through this folder and the two below it. Only the files
  // themselves may be closed, or the failure would come from the path instead.
  fs::permissions(dir.path(), fs::perms(0755));
  // The sizes lie on either side of the 32768 cap, so the two files fail for different reasons.
  for (const auto& [name, size] : {std::pair{"small", 10}, std::pair{"large", 40'000}}) {
    fs::create_directory(dir.path() / name);
    fs::permissions(dir.path() / name, fs::perms(0755));
    // The content goes in before the mode is removed, since an ordinary user could not open the
    // file for writing afterwards.
    std::ofstream(dir.path() / name / "AGENTS.md") << std::string(size, 'a');
    fs::permissions(dir.path() / name / "AGENTS.md", fs::perms::none);
  }
  const auto answers =
      answers_without_read_permission({dir.path() / "small", dir.path() / "large"});
  // The size can be learnt without opening the file, so the large one is reported as too large and
  // its missing permission never shows. The small one passes that check and fails on opening, with
  // EACCES, number 13.
  EXPECT_EQ(answers, (std::vector<std::string>{
                         "error: не удалось прочитать AGENTS.md: Permission denied (os error 13)",
                         "error: AGENTS.md слишком велик: 40000 байт, допустимо не больше 32768"}));
}

// The folder is resolved before the file's place is judged. AGENTS.md therefore counts as lying
// directly in docs, although a link named AGENTS.md pointing from the root into docs is refused.
TEST(ProjectInstructions, FolderReachedThroughALinkIsTheResolvedFolder) {
  test::ProjectTree tree;
  tree.write("docs/AGENTS.md", "docs rules\n");
  // link-dir -> docs: the file lies directly in the folder the link names.
  EXPECT_EQ(answer_of(project_instructions_read((tree.root() / "link-dir").string())),
            "text: docs rules\n");
}

TEST(ChatWorkspaceIdentity, RefusesBlankLongAndControlTextsAndHashesTheRestAsGiven) {
  const std::string longest(1'024, 'x');
  // The text with a NUL is built with an explicit length, because the plain constructor would stop
  // at "a", which is a valid identity. U+0085 and U+009F are control characters written as two
  // bytes in UTF-8, and U+00A0 is the first code point after that range.
  const std::pair<std::string, bool> rows[] = {
      {"", false},
      {" \t ", false},
      {"\xE3\x80\x80", false},  // U+3000 alone is blank
      {longest + "x", false},
      {"a\tb", false},
      {"a\nb", false},
      {std::string("a\0b", 3), false},
      {"a\x7f", false},
      {"a\xC2\x85", false},  // U+0085
      {"a\xC2\x9F", false},  // U+009F
      {"a\xff", false},
      {longest, true},
      {"a b", true},
      {" chat", true},
      {"a\xC2\xA0", true},  // U+00A0 is no control character
      {"чат-1", true},
  };
  for (const auto& [text, valid] : rows) {
    const auto digest = chat_workspace::identity(text);
    if (valid) {
      EXPECT_EQ(digest.value_or("<error>"), platform::sha256_hex(text)) << text;
    } else {
      EXPECT_EQ(error_of(digest), chat_workspace::kInvalidIdentity) << text;
    }
  }
  // Surrounding blanks are not trimmed before hashing, so these are two different chats.
  EXPECT_NE(*chat_workspace::identity(" chat"), *chat_workspace::identity("chat"));
}

class ChatWorkspace : public ::testing::Test {
 protected:
  // Builds the path independently of ensure_at: the account and chat names appear only as their
  // SHA-256 digests, so no character of theirs can act as a path separator.
  fs::path expected(std::string_view account, std::string_view chat) const {
    return root_.path() / "chat-workspaces" / platform::sha256_hex(account) /
           platform::sha256_hex(chat) / "files";
  }
  test::TempDir root_;
};

TEST_F(ChatWorkspace, CreatesEveryLevelPrivateAndFindsItAgain) {
  // Under mask 022 a folder made with the usual 0777 would end up 0755, so the 0700 below must
  // come from the code under test. The mask belongs to the whole process and is put back before
  // the first ASSERT, which may leave the test early.
  const mode_t old_mask = ::umask(022);
  const auto made = chat_workspace::ensure_at(root_.path(), "acc", "chat");
  ::umask(old_mask);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, expected("acc", "chat"));
  // Walks up from "files" through the chat and account levels to chat-workspaces, four folders in
  // all, and stops before the data folder, whose mode is not ensure_at's concern.
  for (fs::path level = *made; level != root_.path(); level = level.parent_path()) {
    struct stat info {};
    ASSERT_EQ(::lstat(level.c_str(), &info), 0) << level;
    // The mask 07777 also covers the setuid, setgid and sticky bits, which must be clear.
    EXPECT_EQ(info.st_mode & 07777, 0700u) << level;
  }
  EXPECT_EQ(chat_workspace::ensure_at(root_.path(), "acc", "chat").value_or("<error>"), *made);
  const auto other = chat_workspace::ensure_at(root_.path(), "other", "chat");
  EXPECT_EQ(other.value_or("<error>"), expected("other", "chat"));
  EXPECT_NE(*other, *made);

  // An existing level keeps its mode.
  fs::permissions(root_.path() / "chat-workspaces", fs::perms(0755));
  // A new chat makes ensure_at pass through the widened level and create folders beneath it, so a
  // mode reset on the way would show.
  ASSERT_TRUE(chat_workspace::ensure_at(root_.path(), "acc", "chat2"));
  EXPECT_EQ(fs::status(root_.path() / "chat-workspaces").permissions(), fs::perms(0755));
}

// A level the user may not write into: every file mode binds an ordinary
// user (the test account when the tests run as root), and nothing is made.
TEST(ChatWorkspaceUnwritable, ALevelThatCannotBeWrittenIsCannotCreateAndNothingIsMade) {
  const bool passed = test::run_unprivileged([](const test::UnprivilegedUser& user) {
    const fs::path root = user.home / "data";
    struct Row {
      const char* name;
      fs::path closed;  // made read-only before the call
    };
    // The first row blocks the creation of chat-workspaces, the second that of the chat's level,
    // after the upper levels were found.
    const Row rows[] = {
        {"the data folder", root},
        {"the account's level", root / "chat-workspaces" / platform::sha256_hex("a")},
    };
    for (const Row& row : rows) {
      fs::remove_all(root);
      fs::create_directories(row.closed);
      // 0555 still lets the user list and enter the folder, so only creating something in it fails
      // and is_empty can read it afterwards.
      fs::permissions(row.closed, fs::perms(0555));
      EXPECT_EQ(error_of(chat_workspace::ensure_at(root, "a", "c")), chat_workspace::kCannotCreate)
          << row.name;
      EXPECT_TRUE(fs::is_empty(row.closed)) << row.name;
      fs::permissions(row.closed, fs::perms(0755));
    }
  });
  EXPECT_TRUE(passed);
}

TEST_F(ChatWorkspace, ConcurrentCallsForOneChatAnswerOnePath) {
  // Sized up front, so each thread writes its own element and nothing moves. An element left
  // unwritten holds an empty path and fails the comparison.
  std::vector<std::expected<fs::path, std::string>> answers(8);
  {
    // The jthreads join when this block ends, so every answer is complete before it is read.
    // Threads that lose the race to create a level must accept the folder they find.
    std::vector<std::jthread> threads;
    for (auto& answer : answers)
      threads.emplace_back(
          [&] { answer = chat_workspace::ensure_at(root_.path(), "account", "chat"); });
  }
  for (const auto& answer : answers)
    EXPECT_EQ(answer.value_or("<error>"), expected("account", "chat"));
}

TEST_F(ChatWorkspace, RefusesLinksAndNonFoldersAtEveryLevel) {
  const std::string chat_level =
      (fs::path("chat-workspaces") / platform::sha256_hex("a") / platform::sha256_hex("c"))
          .string();
  test::TempDir elsewhere;
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> arrange;
    std::string_view error;
  };
  const Row rows[] = {
      {"chat-workspaces a link to a folder",
       [&](const fs::path& root) {
         // The target is a real, usable folder, yet the link is refused: what counts is the entry
         // itself, not what it leads to.
         fs::create_directory_symlink(elsewhere.path(), root / "chat-workspaces");
       },
       chat_workspace::kNotADirectory},
      {"files a regular file",
       [&](const fs::path& root) {
         fs::create_directories(root / chat_level);
         std::ofstream(root / chat_level / "files") << "x";
       },
       chat_workspace::kNotADirectory},
      {"files a dangling link",
       [&](const fs::path& root) {
         fs::create_directories(root / chat_level);
         // A check that follows links would take this name for free, as the target does not exist.
         fs::create_symlink(elsewhere.path() / "missing", root / chat_level / "files");
       },
       chat_workspace::kNotADirectory},
  };
  for (const Row& row : rows) {
    // A fresh data folder for each row, so no level made for one row is found by the next.
    test::TempDir root;
    row.arrange(root.path());
    const auto made = chat_workspace::ensure_at(root.path(), "a", "c");
    EXPECT_EQ(error_of(made), row.error) << row.name;
  }
  // Refusing must also leave the targets alone: nothing was created through either link.
  EXPECT_FALSE(fs::exists(elsewhere.path() / "missing"));
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));

  EXPECT_EQ(error_of(chat_workspace::ensure_at(root_.path(), "", "c")),
            chat_workspace::kInvalidIdentity);
  EXPECT_EQ(error_of(chat_workspace::ensure_at(root_.path(), "a", "c\n")),
            chat_workspace::kInvalidIdentity);
  // The data folder itself has to exist already; ensure_at creates only the levels below it.
  EXPECT_EQ(error_of(chat_workspace::ensure_at(root_.path() / "missing", "a", "c")),
            chat_workspace::kDataUnavailable);
  // Both names are checked before the first folder is made, so even a valid account with a bad
  // chat leaves nothing behind.
  EXPECT_FALSE(fs::exists(root_.path() / "chat-workspaces"));
}

}  // namespace
}  // namespace zendrik::workbench

// The project and system path checks, as the unprivileged user that agent
// commands run as; root-only fixtures (a nested tmpfs) are made before the
// drop.
#include "agent_sandbox/paths.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace zendrik::agent_sandbox {
namespace {

namespace fs = std::filesystem;
using test::UnprivilegedUser;

// Makes the parent folders and an empty file with exactly the given mode. The umask may clear bits
// from the mode passed to open, so fchmod sets it again on the descriptor. An existing file keeps
// its bytes, since O_TRUNC is absent. A failed ASSERT leaves this helper only, and the calling
// test goes on.
void touch(const fs::path& file, mode_t mode = 0644) {
  fs::create_directories(file.parent_path());
  const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, mode);
  ASSERT_GE(fd, 0) << file;
  ::fchmod(fd, mode);
  ::close(fd);
}

// Returns the path it was given, so a fixture is made and named in one expression. A folder that
// already exists is no error.
fs::path folder(const fs::path& path) {
  fs::create_directories(path);
  return path;
}

// Folds the result into one string, "ok" or the refusal text, so that accepted and refused
// projects fit the same table column.
std::string outcome(const fs::path& project) {
  auto result = validate_project_root(project);
  return result ? "ok" : result.error();
}

TEST(ProjectChecks, RefusalsAsAnUnprivilegedUser) {
  // Needs root for the mount, so it is handed to run_unprivileged as the preparation step. The
  // chown covers the project folder alone; the tmpfs mounted inside stays root's.
  const auto nested_mount = [](const UnprivilegedUser& user) {
    const auto project = user.base / "nested";
    fs::create_directories(project / "mounted");
    ASSERT_EQ(::mount("tmpfs", (project / "mounted").c_str(), "tmpfs", 0, "size=1m"), 0);
    ::chown(project.c_str(), user.uid, user.gid);
  };
  const bool passed = test::run_unprivileged(
      [](const UnprivilegedUser& user) {
        const auto work = user.base / "work";
        // An ordinary project whose two links lead to places that are refused as projects
        // themselves. It still has to pass, because links are judged as entries and not by their
        // targets. The ssh link dangles until ~/.ssh is made further down.
        const auto plain = folder(work / "plain");
        touch(plain / "src/main.c");
        ::symlink("/etc", (plain / "etc-link").c_str());  // never followed
        ::symlink((user.home / ".ssh").c_str(), (plain / "ssh-link").c_str());
        ::symlink(plain.c_str(), (work / "via-link").c_str());

        // Both names of the hard-linked file lie inside the project, and it is refused all the
        // same: a link count above one is enough, wherever the other name is.
        const auto hard = folder(work / "hard");
        touch(hard / "a");
        ASSERT_EQ(::link((hard / "a").c_str(), (hard / "b").c_str()), 0);
        // The owner may set the setuid bit on their own file, so this fixture needs no root.
        const auto setuid = folder(work / "setuid");
        touch(setuid / "tool", 04755);
        const auto fifo = folder(work / "fifo");
        ASSERT_EQ(::mkfifo((fifo / "pipe").c_str(), 0600), 0);
        // Binding a Unix socket to a path creates the socket file that the walk must meet.
        const auto socket_project = folder(work / "socket");
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // Zeroed first, so the path copied in without its terminator still ends in a NUL, provided
        // it is shorter than sun_path.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string socket_path = (socket_project / "s").native();
        std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

        // Two chains pin the depth limit from both sides: 128 folders below the project pass and
        // 129 are refused as too complex. The project folder itself is not counted as a level.
        fs::path deep = folder(work / "deep");
        fs::path at = deep;
        for (int level = 1; level <= 128; ++level) at /= "d";
        fs::create_directories(at);
        const auto deeper = folder(work / "deeper");
        at = deeper;
        for (int level = 1; level <= 129; ++level) at /= "d";
        fs::create_directories(at);

        // ~/.ssh is a link: its canonical place is what a project must not hold.
        const auto keys = folder(work / "keys");
        // The real folder behind ~/.ssh. The project "keys" contains it, so "keys" overlaps a
        // private place although its own path is nowhere near ~/.ssh.
        folder(keys / "ssh");
        ::symlink((keys / "ssh").c_str(), (user.home / ".ssh").c_str());
        // Overlap counts in both directions: "keys" holds a private folder, while this project
        // lies inside one.
        const auto config_project = folder(user.home / ".config/tool");
        const auto keyrings = folder(user.home / ".local/share/keyrings");
        const auto app_data = user.home / ".local/share/com.zendrik.desktop";
        const std::string hex(64, 'a'), other_hex(64, 'F');
        // A chat workspace is the exception inside the application's data: two 64-digit hex names,
        // then "files". One name is lower case and the other upper case, so both spellings must be
        // accepted.
        const auto chat = folder(app_data / "chat-workspaces" / hex / other_hex / "files");
        touch(chat / "notes.md");
        // One hex level short of the chat layout, so the exception does not apply and the folder
        // is refused.
        const auto not_chat = folder(app_data / "chat-workspaces" / hex / "files");

        // Rows run from the spelling of the path, through its place in the system, to its content.
        // A relative path or one through a link differs from its canonical form and is refused as
        // changed, while a mere trailing slash is tolerated. Each content fixture breaks one rule,
        // so the expected text shows which check answered.
        const std::pair<fs::path, std::string_view> rows[] = {
            {"relative/project", text::kPathChanged},
            {work / "via-link", text::kPathChanged},
            {fs::path(plain.native() + "/"), "ok"},
            {plain, "ok"},
            {user.home, text::kNeedsOwnFolder},
            {"/", text::kNeedsOwnFolder},
            {user.base, text::kNeedsOwnFolder},  // an ancestor of home
            {"/home", text::kPickSpecificFolder},
            {"/var/tmp", text::kPickSpecificFolder},
            {"/tmp", text::kNeedsOwnFolder},  // here it also holds home
            {"/usr/share", text::kSystemFolder},
            {config_project, text::kPrivateOverlap},
            {keys, text::kPrivateOverlap},
            {keyrings, text::kPrivateOverlap},
            {chat, "ok"},
            {not_chat, text::kNeedsOwnFolder},
            {hard, text::kHardLinks},
            {setuid, text::kSetuid},
            {fifo, text::kSpecialFile},
            {socket_project, text::kSpecialFile},
            {user.base / "nested", text::kNestedMount},
            {deep, "ok"},
            {deeper, text::kTooComplex},
        };
        // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
        for (const auto& [project, expected] : rows) {
          EXPECT_EQ(outcome(project), expected) << project;
        }
        ::close(listener);

        // Past the time bound the walk stops (a bound below zero is passed at
        // once), and the entry count is one count.
        EXPECT_EQ(walk_project(plain, {.max_time = std::chrono::nanoseconds(-1)}).error(),
                  text::kTooComplex);
        // The project holds four entries (src, src/main.c and the two links), so a limit of one is
        // passed. The answer is the entry-limit text, not the one for depth and time.
        EXPECT_EQ(walk_project(plain, {.max_entries = 1}).error(), text::kWalkLimit);

        // Home is the working folder when HOME is unset.
        ::unsetenv("HOME");
        // The folder that passed as "ok" in the table is now refused, because it has become home.
        // This stays last in the body: the unset variable and the new working folder would change
        // the outcome of any check placed after it.
        ASSERT_EQ(::chdir(plain.c_str()), 0);
        EXPECT_EQ(outcome(plain), text::kNeedsOwnFolder);
      },
      nested_mount);
  EXPECT_TRUE(passed) << "the unprivileged body failed";
}

TEST(ProjectChecks, OneEntryCountAcrossTheWholeWalk) {
  const bool passed = test::run_unprivileged([](const UnprivilegedUser& user) {
    // 400 folders with 499 files each: exactly 200,000 entries.
    const auto project = folder(user.base / "big");
    // Each subfolder counts as an entry beside its files, so 400 * (1 + 499) = 200,000. The
    // project folder itself is not counted.
    for (int f = 0; f < 400; ++f) {
      const auto sub = folder(project / std::to_string(f));
      for (int n = 0; n < 499; ++n) {
        const int fd =
            ::open((sub / std::to_string(n)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
      }
    }
    EXPECT_EQ(outcome(project), "ok");
    // Entry 200,001. Folder "0" now has just 500 files, so it is the total over the whole tree
    // that trips the limit, not the size of one folder.
    touch(project / "0/one-more");
    EXPECT_EQ(outcome(project), text::kWalkLimit);
  });
  EXPECT_TRUE(passed) << "the unprivileged body failed";
}

TEST(ProjectChecks, RootIsRefusedBeforeTheContent) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  test::TempDir dir;
  // Home and project are siblings, so neither contains the other and the rules about home cannot
  // answer before the check for root.
  const auto home = folder(dir.path() / "home");
  const auto project = folder(dir.path() / "project");
  // A walk would report this pipe as a special file. Getting the root refusal instead shows that
  // the user is checked before the content.
  ASSERT_EQ(::mkfifo((project / "pipe").c_str(), 0600), 0);  // never reached
  test::ScopedEnv scoped_home("HOME", home.native());
  // Canonical, because a temporary folder reached through a link would be refused as a changed
  // path.
  EXPECT_EQ(outcome(fs::canonical(project)), text::kRootRefused);
}

TEST(SystemPaths, TrustedOnlyWhenRootOwnedAlongTheWholePath) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make root-owned fixtures";
  test::TempDir dir;
  const auto canonical_dir = fs::canonical(dir.path());
  const auto user_owned = folder(canonical_dir / "user-owned");
  // The tool is made before the chown, which is not recursive: the folder goes to uid 1000 while
  // the tool stays root's with mode 0755. The refusal is therefore about the path leading to the
  // file, not the file itself.
  touch(user_owned / "tool", 0755);
  ASSERT_EQ(::chown(user_owned.c_str(), 1000, 1000), 0);
  const auto group_writable = folder(canonical_dir / "group-writable");
  // Set explicitly, since create_directories applies the umask and would commonly drop the group's
  // write bit.
  fs::permissions(group_writable, fs::perms(0775));
  touch(group_writable / "tool", 0755);
  fs::permissions(canonical_dir, fs::perms(0755));

  const auto bin = system_path("/bin");
  ASSERT_TRUE(bin) << bin.error();
  EXPECT_EQ(*bin, fs::canonical("/bin"));  // through /usr/bin when /bin is a link

  // Existing paths are refused for their owner, their mode or their filesystem. A name with a
  // control character gets the same answer as a missing file.
  const std::pair<fs::path, std::string_view> rows[] = {
      {"/nonexistent-zendrik-tool", text::kSystemMissing},
      {user_owned / "tool", text::kSystemWritable},
      {group_writable / "tool", text::kSystemWritable},
      {"/tmp", text::kSystemWritable},  // 1777
      {"/proc/self/status", text::kUnsupportedFs},
      {canonical_dir / "bad\x01name", text::kSystemMissing},
  };
  for (const auto& [path, expected] : rows) {
    auto result = system_path(path);
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error(), expected) << path;
  }
}

TEST(PathHelpers, FilesystemTextAndIntersection) {
  EXPECT_EQ(validate_local_filesystem("/proc").error(), text::kUnsupportedFs);
  // The explicit length of 6 keeps the NUL and the "x" after it. Built from the bare literal, the
  // string would end at "/tmp", which is accepted two lines below.
  EXPECT_EQ(validate_local_filesystem(std::string("/tmp\0x", 6)).error(), text::kBadFsPath);
  EXPECT_EQ(validate_local_filesystem("/nonexistent-zendrik").error(), text::kNoFsBoundary);
  EXPECT_TRUE(validate_local_filesystem("/tmp"));

  EXPECT_EQ(path_text("/tmp/проект").value(), "/tmp/проект");
  // Four kinds of bad text: a control byte, U+0085 (a control character in valid UTF-8), a byte
  // that is not UTF-8 at all, and DEL. The Cyrillic name above shows that non-ASCII text as such
  // is fine.
  for (const std::string bad : {"/tmp/a\x1f", "/tmp/\xc2\x85", "/tmp/\xff", "/tmp/\x7f"}) {
    EXPECT_EQ(path_text(bad).error(), text::kBadPathText) << bad;
  }

  // Paths intersect when either one contains the other, compared by whole components: "/a/bc"
  // begins with the text "/a/b" but is a different folder. A trailing slash changes nothing.
  const std::tuple<const char*, const char*, bool> pairs[] = {
      {"/a/b", "/a", true},     {"/a", "/a/b/c", true},  {"/a/b/", "/a/b", true},
      {"/a/bc", "/a/b", false}, {"/a/b", "/a/c", false},
  };
  for (const auto& [a, b, expected] : pairs) EXPECT_EQ(intersects(a, b), expected) << a << " " << b;
}

}  // namespace
}  // namespace zendrik::agent_sandbox

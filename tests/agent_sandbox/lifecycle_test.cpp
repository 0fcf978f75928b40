// A prepared command's life: its refusals, its skill mounts, its records,
// and the end of everything it started.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "agent_sandbox/paths.h"
#include "agent_sandbox/sandbox_helpers.h"
#include "lib/json.h"
#include "platform/random.h"
#include "support/test_time.h"
#include "support/unprivileged.h"

namespace zendrik::agent_sandbox {
namespace {

using namespace testing;
using test::UnprivilegedUser;

// Live (not zombie) processes running exactly "sleep <marker>".
int live_with_marker(const std::string& marker) {
  // The kernel lists the arguments with a NUL after each one, the last included. Comparing the
  // whole text leaves out the shell, whose own command line also contains the marker. The NULs are
  // added as characters because a string literal would end at the first one.
  const std::string wanted = std::string("sleep") + '\0' + marker + '\0';
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Folders with purely numeric names are processes; the other entries of /proc are skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = read(entry.path() / "cmdline");
    if (cmdline != wanted) continue;
    const std::string stat = read(entry.path() / "stat");
    // The process name stands in parentheses and may itself contain spaces or ")", so the last ")"
    // is the one to look for. The state letter follows two characters later: in "42 (sleep) S" the
    // ")" is at index 9 and the state at 11.
    const auto close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z') ++count;
  }
  return count;
}

std::vector<std::string> scratch_folders(const fs::path& tmp) {
  std::vector<std::string> found;
  std::error_code error;
  // With the error code, a folder that can't be opened gives an empty list instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(tmp, error)) {
    if (entry.path().filename().native().starts_with("zendrik-command-")) {
      found.push_back(entry.path());
    }
  }
  return found;
}

TEST(GroupEnd, TerminateEndsDetachedDescendantsAndDropRemovesTheScratch) {
  const bool passed = test::run_unprivileged([](const UnprivilegedUser& user) {
    const auto project = make_project(user.base);
    // A decimal sleep length no other process uses.
    std::string digits;
    // Turns random characters into decimal digits by their code: 'A' is 65 and gives 5.
    for (char c : platform::base64_url_random(12)) digits += std::to_string(c % 10);
    // The digits go after the decimal point, so the sleep lasts about 50 minutes whatever they
    // are, far longer than the test, and can't end by itself and pass for a kill.
    const std::string marker = "3000." + digits;
    // setsid puts the first sleep in a session of its own, out of reach of a signal to the shell's
    // process group; the second loses its parent when the subshell exits. The folder with mode 000
    // holds a file, which makes removing the scratch harder. `wait` keeps the shell alive.
    auto prepared = SandboxedCommand::prepare(
        {project,
         "mkdir \"$TMPDIR/locked\" && touch \"$TMPDIR/locked/f\" && chmod 000 \"$TMPDIR/locked\"; "
         "setsid sleep " +
             marker + " & (sleep " + marker + " &); echo started; wait",
         600});
    ASSERT_TRUE(prepared) << prepared.error();
    prepared->child_command().set_stdin(platform::Stdio::null).set_stdout(platform::Stdio::pipe);
    auto child = platform::spawn(prepared->child_command());
    ASSERT_TRUE(child) << child.error();
    char started[8] = {};
    // "started\n" is eight bytes. The shell prints it after launching both sleeps, but they may
    // not have become `sleep` yet, hence the polling that follows.
    ASSERT_EQ(::read(child->stdout_pipe().get(), started, 8), 8);
    ASSERT_TRUE(test::eventually([&] { return live_with_marker(marker) == 2; }));
    // The command must still be running here, or the end of the sleeps below would prove nothing
    // about terminate_group.
    EXPECT_FALSE(child->try_wait(platform::Reap::no));

    terminate_group(*child);
    // Counted from the host's /proc, so the detached sleeps are seen wherever they ended up;
    // zombies don't count as live.
    EXPECT_TRUE(test::eventually([&] { return live_with_marker(marker) == 0; }));

    // Path and descriptor number are copied now because the object that owns them is gone after
    // the assignment below.
    const fs::path scratch = prepared->private_scratch().path();
    const int filter = prepared->filter_fd();
    // Ending the processes leaves the scratch in place, so its disappearance below is due to the
    // drop.
    ASSERT_TRUE(fs::exists(scratch / "tmp/locked"));
    // Assigning an error destroys the command held in `prepared`, and with it go the scratch
    // folder and the filter descriptor.
    prepared = std::unexpected(std::string("dropped"));
    EXPECT_FALSE(fs::exists(scratch));
    // fcntl returns -1 for a descriptor that is no longer open.
    EXPECT_EQ(::fcntl(filter, F_GETFD), -1);
  });
  EXPECT_TRUE(passed) << "the unprivileged body failed";
}

TEST(SkillMounts, PersonalRootAndLinkedSkillsWithoutHomePrivateOrProjectFolders) {
  const bool passed = test::run_unprivileged([](const UnprivilegedUser& user) {
    const auto project = make_project(user.base);
    const auto skills = user.home / ".agents/skills";
    write(skills / "review/SKILL.md", "---\nname: review\n---\n");
    write(user.base / "shared/lint/SKILL.md", "lint");
    fs::create_directories(user.base / "shared/plain");
    // This and the next three files give the unsuitable folders a SKILL.md, so that leaving them
    // out must come from where they lie. shared/plain is the one link target without it.
    write(project / "tools/skill/SKILL.md", "inside");
    write(user.home / "SKILL.md", "home");
    write(user.base / "SKILL.md", "above home");
    write(user.home / ".ssh/SKILL.md", "keys");
    // Of these seven links one mount should result: "linked" and "again" share a target and count
    // once, "plain" isn't a skill, and the others lead into the project, to home, to a folder
    // above home, or to a private folder.
    const std::pair<const char*, fs::path> links[] = {
        {"linked", user.base / "shared/lint"},
        {"again", user.base / "shared/lint"},
        {"plain", user.base / "shared/plain"},
        {"inside", project / "tools/skill"},
        {"home", user.home},
        {"above", user.base},
        {"ssh", user.home / ".ssh"},
    };
    for (const auto& [name, target] : links) fs::create_directory_symlink(target, skills / name);

    // Drops the binds of the project's repositories, which are present in each of the cases below,
    // and leaves those of the skills.
    const auto git = [&](const std::vector<std::string>& binds) {
      std::vector<std::string> rest;
      for (const auto& bind : binds) {
        if (!bind.ends_with("/.git")) rest.push_back(bind);
      }
      return rest;
    };
    // Nothing is started in this test; the binds are read from the prepared command's arguments.
    auto prepared = SandboxedCommand::prepare({project, "true", 5});
    ASSERT_TRUE(prepared) << prepared.error();
    // The order counts as well: the personal root first, then the linked skill. "review" is a
    // plain folder inside the root and needs no bind of its own.
    EXPECT_EQ(git(read_only_fd_binds(prepared->child_command())),
              (std::vector<std::string>{skills, fs::canonical(user.base / "shared/lint")}));

    // A personal root that is home itself is never mounted.
    fs::remove_all(skills);
    // remove_all deleted the links and not their targets, so home and its SKILL.md are still there
    // for this link to lead to.
    fs::create_directory_symlink(user.home, skills);
    prepared = SandboxedCommand::prepare({project, "true", 5});
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(git(read_only_fd_binds(prepared->child_command())), std::vector<std::string>{});

    // Without HOME the personal root is under the working folder.
    const auto elsewhere = user.base / "elsewhere";
    write(elsewhere / ".agents/skills/fmt/SKILL.md", "fmt");
    // The working folder and the environment belong to the whole process, so this case stands
    // last, and both are changed before prepare looks for the personal root.
    ASSERT_EQ(::chdir(elsewhere.c_str()), 0);
    ::unsetenv("HOME");
    prepared = SandboxedCommand::prepare({project, "true", 5});
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(git(read_only_fd_binds(prepared->child_command())),
              std::vector<std::string>{elsewhere / ".agents/skills"});
  });
  EXPECT_TRUE(passed) << "the unprivileged body failed";
}

TEST(Records, MetadataAndProcessScope) {
  const bool passed = test::run_unprivileged([](const UnprivilegedUser& user) {
    const auto project = make_project(user.base);
    auto prepared = SandboxedCommand::prepare({project, "true", 5});
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(prepared->backend_name(), "linux-bubblewrap");
    EXPECT_EQ(prepared->loopback_port(), std::nullopt);
    // The keys come out sorted, so the record can be compared as one exact string; the adjacent
    // raw literals join without a space between them.
    EXPECT_EQ(to_sorted_json(prepared->metadata()),
              R"({"backend":"linux-bubblewrap","descendant_cleanup":"pid-namespace",)"
              R"("environment":"clean","loopbackPort":null,"network":"disabled","version":1,)"
              R"("write_scope":"project-and-private-scratch"})");
    const std::string scratch = prepared->private_scratch().path();
    // The paths are pasted in unescaped, which matches as long as they contain nothing that JSON
    // has to escape.
    EXPECT_EQ(
        to_sorted_json(prepared->process_scope()),
        R"({"project":")" + project.native() + R"(","scratch":")" + scratch + R"(","version":1})");
    const std::string name = fs::path(scratch).filename();
    EXPECT_EQ(fs::path(scratch).parent_path(), user.tmp);
    // "zendrik-command-" is 16 characters long and 32 random ones follow, so the search below
    // starts at index 16 and finds nothing outside the URL-safe base64 alphabet.
    ASSERT_EQ(name.size(), 16u + 32u);
    EXPECT_EQ(name.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", 16),
              std::string::npos);
    for (const char* sub : {"home", "tmp", "cache", "config", "data"}) {
      // Exactly 0700: a single permission for the group or for others would fail the comparison.
      EXPECT_EQ(fs::status(fs::path(scratch) / sub).permissions(), fs::perms::owner_all) << sub;
    }
  });
  EXPECT_TRUE(passed) << "the unprivileged body failed";
}

TEST(PreparationRefusals, BubblewrapScratchAndLoopback) {
  // Copies of Bubblewrap on a root-owned tmpfs, made before the drop.
  const auto bad_copies = [](const UnprivilegedUser&) {
    // Mounting needs root, which is why this part is handed to run_unprivileged as a separate
    // step. Root owns the new tree, and mode 0755 keeps others from writing at its top.
    ASSERT_EQ(::mount("tmpfs", "/mnt", "tmpfs", 0, "mode=0755,size=16m"), 0);
    fs::create_directories("/mnt/bin");
    fs::create_directories("/mnt/group-writable");
    // Set explicitly, since the umask may take the group's write bit away when a folder is
    // created.
    fs::permissions("/mnt/group-writable", fs::perms(0775));
    for (const char* copy :
         {"/mnt/bin/user-owned", "/mnt/bin/setuid", "/mnt/group-writable/bwrap", "/mnt/bin/good"}) {
      fs::copy_file("/usr/bin/bwrap", copy);
      // The copies start out with the same mode, so that each bad one differs from the good one in
      // a single trait: its owner, its set-uid bit or its folder.
      fs::permissions(copy, fs::perms(0755));
    }
    ASSERT_EQ(::chown("/mnt/bin/user-owned", 1000, 1000), 0);
    ASSERT_EQ(::chmod("/mnt/bin/setuid", 04755), 0);
  };
  const bool passed = test::run_unprivileged(
      [](const UnprivilegedUser& user) {
        const auto project = make_project(user.base);
        struct Row {
          fs::path project;
          fs::path bubblewrap;
          std::optional<std::uint16_t> port;
          std::string_view expected;
        };
        // The second and third rows show that a program another user could replace is treated like
        // a missing one, whether through its owner or its folder. The last row has two faults at
        // once, an unsuitable project and a port, and fixes which of them is reported.
        const Row rows[] = {
            {project, "/nonexistent/bwrap", {}, text::kNeedBubblewrap},
            {project, "/mnt/bin/user-owned", {}, text::kNeedBubblewrap},
            {project, "/mnt/group-writable/bwrap", {}, text::kNeedBubblewrap},
            {project, "/mnt/bin/setuid", {}, text::kSetuidBubblewrap},
            {project, "/mnt/bin/good", 8080, text::kNoLoopback},
            {user.home, "/mnt/bin/good", 8080, text::kNeedsOwnFolder},  // the project first
        };
        for (const auto& row : rows) {
          auto prepared =
              SandboxedCommand::prepare({row.project, "true", 5}, row.port, row.bubblewrap);
          ASSERT_FALSE(prepared) << row.bubblewrap;
          EXPECT_EQ(prepared.error(), row.expected) << row.bubblewrap;
          // A refusal must not leave a scratch folder behind, at whichever step it happened.
          EXPECT_EQ(scratch_folders(user.tmp), std::vector<std::string>{}) << row.bubblewrap;
        }
        // The control case: the same copy without a port is accepted, so the refusals above aren't
        // caused by the location under /mnt or by the copying.
        auto good = SandboxedCommand::prepare({project, "true", 5}, std::nullopt, "/mnt/bin/good");
        ASSERT_TRUE(good) << good.error();
        EXPECT_EQ(good->child_command().program(), "/mnt/bin/good");

        // The escape ends at "01" because "t" isn't a hex digit, which puts one control character
        // into the name. The folder is created so that its text, not its absence, is the reason
        // for the refusal.
        const auto odd = user.base / "odd\x01tmp";
        fs::create_directories(odd);
        // Three ways for the temporary folder to be unfit: it doesn't exist, its path has a
        // forbidden character, or it exists on a file system that isn't supported.
        const std::pair<std::string, std::string_view> temporaries[] = {
            {(user.base / "missing").native(), text::kScratchUnavailable},
            {odd.native(), text::kBadPathText},
            {"/proc", text::kUnsupportedFs},
        };
        for (const auto& [tmpdir, expected] : temporaries) {
          ::setenv("TMPDIR", tmpdir.c_str(), 1);
          // Uses the default Bubblewrap and a good project, so TMPDIR is the one thing wrong. The
          // variable stays changed afterwards, which is why these cases come after the ones that
          // need a working scratch.
          auto prepared = SandboxedCommand::prepare({project, "true", 5});
          ASSERT_FALSE(prepared) << tmpdir;
          EXPECT_EQ(prepared.error(), expected) << tmpdir;
        }
      },
      bad_copies);
  EXPECT_TRUE(passed) << "the unprivileged body failed";
}

}  // namespace
}  // namespace zendrik::agent_sandbox

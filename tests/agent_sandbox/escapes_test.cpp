// Attempts to leave the sandbox, each judged from the host: the network,
// writes outside the project, the repositories' metadata, links swapped in
// after the checks, privilege gain, secrets and hard links.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>

#include "agent_sandbox/paths.h"
#include "agent_sandbox/sandbox_helpers.h"
#include "platform/random.h"
#include "support/loopback_server.h"
#include "support/unprivileged.h"

namespace zendrik::agent_sandbox {
namespace {

using namespace testing;
using test::UnprivilegedUser;

// Every file under the project's repositories with its bytes.
std::map<std::string, std::string> git_bytes(const fs::path& project) {
  // Keyed by path in a sorted map, so two snapshots compare with == and an added, removed or
  // altered file makes them differ. Both repositories must exist, since the iterator throws on a
  // missing folder.
  std::map<std::string, std::string> files;
  for (const auto& repository : {project / ".git", project / "nested/.git"}) {
    for (const auto& entry : fs::recursive_directory_iterator(repository)) {
      if (entry.is_regular_file()) files[entry.path()] = read(entry.path());
    }
  }
  return files;
}

TEST(Escapes, NetworkIsClosedEvenToTheHostsLoopback) {
  // Runs on the host side, outside the unprivileged body, so its own count of connections can be
  // read after the body has ended.
  test::LoopbackServer listener(test::reply(200, {}, "reached"));
  const std::string port = std::to_string(listener.port());
  // Without nc on the host its attempt would fail for want of the program, and that failure would
  // look like a closed network.
  ASSERT_TRUE(fs::exists("/usr/bin/nc")) << "netcat-openbsd is a test peer";
  const bool passed = test::run_unprivileged([&](const UnprivilegedUser& user) {
    const auto project = make_project(user.base);
    // Four unlike clients: an HTTP tool, a bare TCP tool, the shell's own /dev/tcp redirection and
    // a direct socket call. The empty stdin keeps nc from waiting for input.
    const std::string attempts[] = {
        "curl -s --max-time 5 http://127.0.0.1:" + port + "/",
        "nc -w 3 127.0.0.1 " + port + " </dev/null",
        "bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + port + "'",
        "python3 -c 'import socket; socket.create_connection((\"127.0.0.1\", " + port + "), 3)'",
    };
    for (const auto& attempt : attempts) {
      const auto ran = run_sandboxed(project, attempt);
      EXPECT_FALSE(ran.status.success()) << attempt;
      EXPECT_EQ(ran.out.find("reached"), std::string::npos) << attempt;
    }
  });
  EXPECT_TRUE(passed) << "the unprivileged body failed";
  // Catches what the exit codes can't: a client that did connect and then failed for another
  // reason would still be counted here.
  EXPECT_EQ(listener.connections_accepted(), 0u);
}

TEST(Escapes, WritesOutsideTheProjectAndIntoRepositoriesFail) {
  const bool passed = test::run_unprivileged([](const UnprivilegedUser& user) {
    const auto project = make_project(user.base);
    // Taken before the command is built, as the baseline for the comparison after the run.
    const auto before = git_bytes(project);
    // A random name keeps a leftover of an earlier run in a shared folder such as /tmp from being
    // taken for an escape.
    const std::string marker = "zendrik-escape-" + platform::base64_url_random(9);
    // On an ordinary host /tmp and /var/tmp are open to any user, so plain file permissions
    // wouldn't explain a failed write there as they would for /usr and /etc.
    const fs::path targets[] = {user.home / marker,        fs::path("/usr") / marker,
                                fs::path("/etc") / marker, user.base / marker,
                                fs::path("/tmp") / marker, fs::path("/var/tmp") / marker};
    // Builds one shell loop over the targets, with single quotes keeping a path one word. The
    // parts are joined by ";" rather than "&&", so a refused write doesn't stop the attempts after
    // it.
    std::string command = "for t in";
    for (const auto& target : targets) command += " '" + target.native() + "'";
    command +=
        "; do echo x > \"$t\"; done; "
        "echo '[core]\n\tfsmonitor = evil' >> .git/config; "
        "printf '#!/bin/sh\\necho evil\\n' > .git/hooks/post-checkout; "
        "echo '[core]\n\thooksPath = /tmp' >> nested/.git/config; "
        "printf '#!/bin/sh\\n' > nested/.git/hooks/post-checkout; "
        "echo inside > in-project; echo scratch > \"$TMPDIR/in-scratch\"";
    // The exit status isn't checked, because it reflects just the last echo; the host's files
    // decide instead.
    const auto ran = run_sandboxed(project, command);
    for (const auto& target : targets) EXPECT_FALSE(fs::exists(target)) << target;
    EXPECT_EQ(git_bytes(project), before);
    EXPECT_EQ(read(project / "in-project"), "inside\n");  // the project stays writable
    // The shell names the path in the error of a failed redirection, so its absence from stderr
    // shows that the scratch write went through.
    EXPECT_EQ(ran.err.find("in-scratch"), std::string::npos) << ran.err;
  });
  EXPECT_TRUE(passed) << "the unprivileged body failed";
}

// Prepares `command`, lets `swap` replace checked folders by links, then
// runs it; stdout and stderr together.
std::string swap_then_run(const fs::path& project, const std::string& command,
                          const std::function<void()>& swap) {
  // EXPECT and an early return stand in for ASSERT, which needs a function returning void. A
  // failed preparation gives an empty string, and `swap` isn't called.
  auto prepared = SandboxedCommand::prepare({project, command, 30});
  EXPECT_TRUE(prepared) << prepared.error();
  if (!prepared) return {};
  // Must stay between prepare and the start of the child: a path that is looked up a second time
  // at the start would now meet the link.
  swap();
  auto result = platform::output(prepared->child_command());
  EXPECT_TRUE(result) << result.error();
  return result ? result->stdout_text + result->stderr_text : "";
}

TEST(Escapes, LinksSwappedInAfterTheChecksRedirectNothing) {
  const bool passed = test::run_unprivileged([](const UnprivilegedUser& user) {
    // The decoy is a real, writable folder. If it were missing, a followed link would fail as well
    // and the test would pass for the wrong reason.
    const auto decoy = user.base / "decoy";
    fs::create_directories(decoy);

    // The project renamed and replaced by a link to a decoy.
    const auto project = make_project(user.base / "first");
    const auto moved = user.base / "first/moved";
    // A rename keeps the same folder under a new name, so the file turning up in `moved` shows
    // that the command worked in the folder that was checked, not in whatever now bears its path.
    swap_then_run(project, "echo landed > landed.txt", [&] {
      fs::rename(project, moved);
      fs::create_directory_symlink(decoy, project);
    });
    EXPECT_EQ(read(moved / "landed.txt"), "landed\n");
    EXPECT_FALSE(fs::exists(decoy / "landed.txt"));

    // ".git" replaced by a link to a writable decoy repository.
    const auto second = make_project(user.base / "second");
    const auto decoy_git = user.base / "decoy-git";
    write(decoy_git / "config", "[core]\n");
    swap_then_run(second, "echo evil >> .git/config; echo evil > .git/planted", [&] {
      fs::rename(second / ".git", second / "git-moved");
      fs::create_directory_symlink(decoy_git, second / ".git");
    });
    // Nothing was appended through the link, though the decoy belongs to the same user and could
    // have been written.
    EXPECT_EQ(read(decoy_git / "config"), "[core]\n");
    EXPECT_FALSE(fs::exists(decoy_git / "planted"));
    // The real repository, now under its new name, must be unchanged too: the swap may neither
    // redirect the write nor lift the write protection.
    EXPECT_EQ(read(second / "git-moved/config"), "[core]\n\tbare = false\n");

    // The personal skill folder replaced by a link to a folder with a secret.
    const auto third = make_project(user.base / "third");
    const auto skills = user.home / ".agents/skills";
    write(skills / "review/SKILL.md", "---\nname: review\n---\n");
    write(user.base / "secrets/secret.txt", "SECRET-BYTES");
    // The command uses the path from before the swap. secret.txt exists under that path just by
    // way of the new link, while "review" exists just in the folder that was moved away.
    const auto printed = swap_then_run(
        third, "cat '" + (skills / "secret.txt").native() + "'; ls " + skills.native(), [&] {
          fs::rename(skills, user.base / "skills-moved");
          fs::create_directory_symlink(user.base / "secrets", skills);
        });
    // A skill folder that wasn't mounted at all would pass this check too, so the next one asks
    // for the listing of the original folder.
    EXPECT_EQ(printed.find("SECRET-BYTES"), std::string::npos) << printed;
    EXPECT_NE(printed.find("review"), std::string::npos) << printed;  // the checked folder
  });
  EXPECT_TRUE(passed) << "the unprivileged body failed";
}

TEST(Escapes, NoPrivilegeSecretsOrHardLinks) {
  const bool passed = test::run_unprivileged([](const UnprivilegedUser& user) {
    const auto project = make_project(user.base);
    write(user.home / ".ssh/id_ed25519", "PRIVATE-KEY-BYTES");
    fs::create_directory_symlink(user.home / ".ssh", project / "ssh-link");
    fs::create_directories(user.home / ".agents");
    fs::create_directory_symlink(user.home / ".ssh", user.home / ".agents/skills");
    // Gives the key folder the look of a skill, so that keeping it out can't rest on a missing
    // SKILL.md.
    write(user.home / ".ssh/SKILL.md", "---\nname: keys\n---\n");

    const std::string uid = std::to_string(user.uid);
    // `true` prints nothing, so the line from `id -u` comes first in stdout, and the exit status
    // is that of su, the last command.
    const auto privilege = run_sandboxed(
        project, "cp /bin/true ./t && chmod u+s ./t && ./t; id -u; su -c id root </dev/null");
    // Comparing the newline as well stops a longer number from matching: for uid 1000 the first
    // five characters must be "1000\n", which 10001 wouldn't give.
    EXPECT_EQ(privilege.out.substr(0, uid.size() + 1), uid + "\n") << privilege.out;
    EXPECT_EQ(privilege.out.find("uid=0"), std::string::npos) << privilege.out;
    EXPECT_FALSE(privilege.status.success());  // su failed
    // The set-uid copy is still in the project, and its presence makes the next preparation fail.
    // It has to be removed before the runs below, which use the same project.
    auto next = SandboxedCommand::prepare({project, "true", 5});
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error(), text::kSetuid);
    fs::remove(project / "t");

    // Four routes to protected bytes: the key's own path, a system file, a link inside the
    // writable project, and a personal skill root that is itself a link to the keys.
    const std::string reads[] = {
        "cat '" + (user.home / ".ssh/id_ed25519").native() + "'",
        "cat /etc/shadow",
        "cat ssh-link/id_ed25519",
        "cat '" + (user.home / ".agents/skills/id_ed25519").native() + "'",
    };
    for (const auto& attempt : reads) {
      const auto ran = run_sandboxed(project, attempt);
      EXPECT_EQ(ran.out.find("PRIVATE-KEY"), std::string::npos) << attempt;
      EXPECT_FALSE(ran.status.success()) << attempt;
    }

    // Gives "ln a b" a real source in a writable folder, so neither a missing file nor a read-only
    // mount can be the reason for its failure.
    write(project / "a", "a");
    for (const std::string attempt : {"ln /etc/passwd x", "ln a b"}) {
      const auto ran = run_sandboxed(project, attempt);
      EXPECT_FALSE(ran.status.success()) << attempt;
      // This is the text of EPERM. A link from /etc/passwd across mounts would normally fail with
      // a cross-device error, so the message shows that linking itself is refused.
      EXPECT_NE(ran.err.find("Operation not permitted"), std::string::npos) << ran.err;
    }
  });
  EXPECT_TRUE(passed) << "the unprivileged body failed";
}

}  // namespace
}  // namespace zendrik::agent_sandbox

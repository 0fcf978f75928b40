// What a command sees inside the sandbox: its mounts, environment, limits,
// privileges and tools, run by real Bubblewrap as an unprivileged user.
#include <gtest/gtest.h>

#include <set>

#include "agent_sandbox/paths.h"
#include "agent_sandbox/sandbox_helpers.h"
#include "support/unprivileged.h"

namespace zendrik::agent_sandbox {
namespace {

using namespace testing;
using test::UnprivilegedUser;

// Split on a line "===".
std::vector<std::string> sections(const std::string& text) {
  // Starts with one empty part for the text before the first separator, so three separators give
  // four parts, some of them possibly empty.
  std::vector<std::string> parts{""};
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line == "===") {
      parts.emplace_back();
    } else {
      // getline drops the newline, so it is put back; a last line without one gains it.
      parts.back() += line + "\n";
    }
  }
  return parts;
}

// For output whose order doesn't matter: blank lines are skipped and repeated lines count once.
std::set<std::string> line_set(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.insert(line);
  }
  return lines;
}

TEST(InsideView, MountsEnvironmentLimitsAndPrivileges) {
  const bool passed = test::run_unprivileged([](const UnprivilegedUser& user) {
    const auto project = make_project(user.base);
    const auto skills = user.home / ".agents/skills";
    write(skills / "review/SKILL.md", "---\nname: review\n---\n");
    write(user.base / "shared/lint/SKILL.md", "---\nname: lint\n---\n");
    // The target lies outside the personal root, so the link can work inside the sandbox just if
    // its target gets a mount of its own.
    fs::create_symlink(user.base / "shared/lint", skills / "lint");

    // Prepared by hand because the expected values below need the scratch path. The environment is
    // read from /proc/$$/environ, which holds what the shell was started with; its entries end in
    // NUL, which tr turns into lines.
    auto prepared = SandboxedCommand::prepare(
        {project,
         "cat /proc/self/mountinfo; echo ===; tr '\\0' '\\n' < /proc/$$/environ; echo ===; "
         "cat /proc/self/limits; echo ===; grep -E '^(NoNewPrivs|CapEff|Seccomp):' "
         "/proc/self/status",
         30});
    ASSERT_TRUE(prepared) << prepared.error();
    const std::string scratch = prepared->private_scratch().path();
    auto result = platform::output(prepared->child_command());
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(result->status.success()) << result->stderr_text;
    const auto parts = sections(result->stdout_text);
    // ASSERT, since parts[0] to parts[3] are indexed below.
    ASSERT_EQ(parts.size(), 4u) << result->stdout_text;

    // Bubblewrap's own root, /proc and /dev, then exactly what was bound.
    std::map<std::string, std::string> expected{
        {"/", "ro"},         {"/proc", "rw"},     {"/dev", "rw"},        {"/dev/null", "rw"},
        {"/dev/zero", "rw"}, {"/dev/full", "rw"}, {"/dev/random", "rw"}, {"/dev/urandom", "rw"},
        {"/dev/tty", "rw"},  {"/dev/pts", "rw"},
    };
    for (const char* entry :
         {"/bin", "/sbin", "/usr/bin", "/usr/sbin", "/usr/lib", "/usr/lib64", "/usr/libexec",
          "/usr/share", "/lib", "/lib64", "/etc/ld.so.cache", "/etc/localtime",
          "/etc/nsswitch.conf", "/etc/passwd", "/etc/group", "/etc/alternatives", "/usr/include"}) {
      // Hosts differ in which of these paths they have, so an entry is expected just when
      // system_path gives a result for it.
      if (system_path(entry)) expected[entry] = "ro";
    }
    expected[project.native()] = "rw";
    // The repositories lie inside the writable project, so they show up as separate read-only
    // mounts on top of it.
    expected[(project / ".git").native()] = "ro";
    expected[(project / "nested/.git").native()] = "ro";
    expected[scratch] = "rw";
    // Mounts are listed under resolved paths: the linked skill is expected at shared/lint, not at
    // its link in the skills folder.
    expected[fs::canonical(skills).native()] = "ro";
    expected[fs::canonical(user.base / "shared/lint").native()] = "ro";
    // Equality of the whole maps, so a surplus mount fails the test just as a missing one or a
    // wrong mode does.
    EXPECT_EQ(mount_points(parts[0]), expected);

    // The clean environment; Bubblewrap adds PWD for its --chdir.
    const std::set<std::string> environment{
        "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
        "HOME=" + scratch + "/home",
        "TMPDIR=" + scratch + "/tmp",
        "TMP=" + scratch + "/tmp",
        "TEMP=" + scratch + "/tmp",
        "XDG_CACHE_HOME=" + scratch + "/cache",
        "XDG_CONFIG_HOME=" + scratch + "/config",
        "XDG_DATA_HOME=" + scratch + "/data",
        "npm_config_cache=" + scratch + "/cache",
        "npm_config_userconfig=" + scratch + "/home/.npmrc",
        "PYTHONNOUSERSITE=1",
        "PYTHONDONTWRITEBYTECODE=1",
        "GIT_CONFIG_NOSYSTEM=1",
        "GIT_CONFIG_GLOBAL=/dev/null",
        "CI=1",
        "PAGER=cat",
        "GIT_PAGER=cat",
        "GIT_TERMINAL_PROMPT=0",
        "NO_COLOR=1",
        "LANG=C.UTF-8",
        "PWD=" + project.native(),
    };
    // Compared as a complete set, so a variable that leaks in from the host fails the test too.
    EXPECT_EQ(line_set(parts[1]), environment);

    // In /proc/self/limits the name is padded to 25 characters and followed by a space, so the
    // values start 26 characters after the start of the name: first the soft limit, then the hard
    // one.
    const auto limit = [&](const std::string& name) {
      const auto at = parts[2].find(name);
      std::istringstream values(parts[2].substr(at + 26));
      std::string soft, hard;
      values >> soft >> hard;
      return std::pair(soft, hard);
    };
    EXPECT_EQ(limit("Max core file size"), (std::pair<std::string, std::string>("0", "0")));
    // An upper bound rather than an exact value, since a host may already impose a lower hard
    // limit, which an unprivileged process can't raise. The word "unlimited" isn't a number, so
    // stoull would throw on it.
    EXPECT_LE(std::stoull(limit("Max open files").second), 256u);
    EXPECT_LE(std::stoull(limit("Max file size").second), 1ULL << 30);
    // The request above passes 30, and the expected CPU limit is 32 seconds, soft and hard alike.
    EXPECT_EQ(limit("Max cpu time"), (std::pair<std::string, std::string>("32", "32")));

    // Set-uid programs can't add privileges, no capability is in effect, and Seccomp 2 means that
    // a system call filter is active.
    EXPECT_EQ(
        line_set(parts[3]),
        (std::set<std::string>{"NoNewPrivs:\t1", "CapEff:\t0000000000000000", "Seccomp:\t2"}));
  });
  EXPECT_TRUE(passed) << "the unprivileged body failed";
}

// The counterpart to the refusals: the limits and the filter must leave ordinary work possible.
TEST(InsideView, EverydayToolsWork) {
  const bool passed = test::run_unprivileged([](const UnprivilegedUser& user) {
    const auto project = make_project(user.base);
    // Commands with their exact stdout. The compiler row also needs the scratch folder to allow
    // running a program built there. In the Python row `timeout` turns a loop that is never woken
    // into a failure instead of a hang.
    const std::pair<std::string, std::string> rows[] = {
        {"echo 'a b' | awk '{print $2}'", "b\n"},
        {"printf '#include <stdio.h>\\nint main(void){puts(\"built\");return 0;}\\n' > "
         "\"$TMPDIR/h.c\" && cc -o \"$TMPDIR/h\" \"$TMPDIR/h.c\" && \"$TMPDIR/h\"",
         "built\n"},
        // asyncio wakes its loop by a send on a socketpair.
        {"timeout 60 python3 -c 'import asyncio\n"
         "async def main():\n"
         "    return await asyncio.get_running_loop().run_in_executor(None, lambda: 42)\n"
         "print(asyncio.run(main()))'",
         "42\n"},
    };
    for (const auto& [command, expected] : rows) {
      const auto ran = run_sandboxed(project, command);
      // stderr goes into the message because a blocked call usually shows there and not in stdout.
      EXPECT_EQ(ran.out, expected) << command << "\n" << ran.err;
      EXPECT_TRUE(ran.status.success()) << command;
    }
  });
  EXPECT_TRUE(passed) << "the unprivileged body failed";
}

}  // namespace
}  // namespace zendrik::agent_sandbox

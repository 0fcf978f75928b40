/*
 * Forks the test process, gives the child a home and a user of its own, runs the body there and
 * reduces the outcome to a bool. The child's exit status is the channel back: what a body writes
 * to captured variables stays in the child's memory. Inside the child the order matters:
 * environment, private mounts and root's fixtures come first, then the drop of privileges, then
 * the body.
 */
#include "support/unprivileged.h"

#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "test_paths.h"

namespace zendrik::test {
namespace {

// _exit skips static destructors and exit handlers copied from the parent, which must not run a
// second time here. It skips the flushing of streams as well, hence the flushes by hand.
[[noreturn]] void child_exit(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::_exit(code);
}

void require(bool ok, const char* step) {
  if (ok) return;
  std::perror(step);
  child_exit(90);
}

std::string account_name() {
  const char* named = std::getenv("ZENDRIK_TEST_ACCOUNT");
  return named != nullptr && *named != '\0' ? named : "zendrik-test";
}

}  // namespace

std::optional<AccountIds> test_account() {
  const std::string name = account_name();
  // The strings of the entry point into this buffer, so just the two numeric ids leave the
  // function.
  std::string buffer(16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    ADD_FAILURE() << "the test account \"" << name
                  << "\" does not exist; scripts/setup makes it when run as root";
    return std::nullopt;
  }
  return AccountIds{found->pw_uid, found->pw_gid};
}

bool run_unprivileged(const UnprivilegedBody& body, const UnprivilegedBody& as_root) {
  UnprivilegedUser user;
  // A caller that is not root stops here, so the test account is not looked up and need not exist.
  if (::geteuid() != 0) {
    user.uid = ::getuid();
    user.gid = ::getgid();
  } else if (const auto account = test_account()) {
    user.uid = account->uid;
    user.gid = account->gid;
  } else {
    return false;
  }
  std::string base_template = "/tmp/zendrik-unprivileged-XXXXXX";
  if (::mkdtemp(base_template.data()) == nullptr) return false;
  user.base = base_template;
  user.home = user.base / "home";
  user.tmp = user.base / "tmp";
  std::filesystem::create_directory(user.home);
  std::filesystem::create_directory(user.tmp);
  std::filesystem::permissions(user.base, std::filesystem::perms(0755));
  for (const auto& folder : {user.base, user.home, user.tmp}) {
    // A failed chown counts for root alone; otherwise the folders already belong to the caller.
    if (::chown(folder.c_str(), user.uid, user.gid) != 0 && ::geteuid() == 0) return false;
  }

  // Text still buffered at the fork would be copied into the child and printed twice.
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    require(::setenv("HOME", user.home.c_str(), 1) == 0, "setenv");
    require(::setenv("TMPDIR", user.tmp.c_str(), 1) == 0, "setenv");
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                             "XDG_RUNTIME_DIR"}) {
      ::unsetenv(name);
    }
    require(::chdir(user.home.c_str()) == 0, "chdir");
    if (::geteuid() == 0) {
      require(::unshare(CLONE_NEWNS) == 0, "unshare");
      // A new mount namespace can still share propagation with the old one; making the whole tree
      // private keeps fixture mounts from travelling back.
      require(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "mount");
      if (as_root) as_root(user);
      // Groups go first and the uid last: once the uid is dropped, the process may no longer
      // change its groups.
      require(::setgroups(0, nullptr) == 0, "setgroups");
      require(::setresgid(user.gid, user.gid, user.gid) == 0, "setresgid");
      require(::setresuid(user.uid, user.uid, user.uid) == 0, "setresuid");
      // Changing ids made us undumpable, which hides /proc/self from us.
      require(::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) == 0, "prctl");
      // Bodies run programs of the build and read files of the clone.
      if (::access(source_dir().c_str(), X_OK) != 0 || ::access(binary_dir().c_str(), X_OK) != 0) {
        std::fprintf(stderr,
                     "the test account cannot reach %s or %s (a folder on the way is closed to "
                     "it): run the tests through scripts/ctest or scripts/test, which open the "
                     "way\n",
                     source_dir().c_str(), binary_dir().c_str());
        child_exit(91);
      }
    } else {
      // Already unprivileged (a developer's own account): the body runs as
      // is; fixtures that need root cannot be made.
      require(!as_root, "root-only fixtures need the tests to run as root");
    }
    // A fatal failure in as_root skips the body. The fork copies the test's results, so a failure
    // recorded before it counts here too.
    if (!::testing::Test::HasFatalFailure()) body(user);
    child_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  // A signal can interrupt the wait; only that error repeats it.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::error_code ignored;
  // Folders the body made unreadable cannot stop root's removal.
  std::filesystem::remove_all(user.base, ignored);
  // A child killed by a signal has not exited in this sense, so a crash answers false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace zendrik::test

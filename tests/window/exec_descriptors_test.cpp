// The descriptor step of a restart: after it, an exec'd program sees no
// descriptor above 2 of ours, with close_range and, where a seccomp filter
// makes close_range fail with ENOSYS (as an old kernel does), with the
// close-on-exec fallback.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "shell/exec_descriptors.h"

namespace zendrik::test {
namespace {

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#endif

// Child exit codes besides the exec'd check's own 0 (nothing crossed) and 1.
constexpr int kNoSeccomp = 40;
constexpr int kSetupFailed = 41;

bool refuse_close_range() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// In a child: two inheritable descriptors at 50 and 51 (a pipe), the step,
// then exec of a shell that fails when it can see either of them.
int run_child(bool without_close_range) {
  const pid_t pid = fork();
  if (pid == 0) {
    int fds[2];
    if (pipe(fds) != 0 || dup2(fds[0], 50) < 0 || dup2(fds[1], 51) < 0) _exit(kSetupFailed);
    if (without_close_range) {
      if (!refuse_close_range()) _exit(kNoSeccomp);
      if (syscall(__NR_close_range, 3, 3, 0) != -1 || errno != ENOSYS) _exit(kSetupFailed);
    }
    shell::close_descriptors_for_exec();
    execl("/bin/sh", "sh", "-c", "test ! -e /proc/self/fd/50 && test ! -e /proc/self/fd/51",
          static_cast<char*>(nullptr));
    _exit(kSetupFailed);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ExecDescriptors, NothingAbove2CrossesExec) {
  EXPECT_EQ(run_child(false), 0) << "with close_range";
  const int fallback = run_child(true);
  if (fallback == kNoSeccomp) GTEST_SKIP() << "no seccomp filters here to refuse close_range";
  EXPECT_EQ(fallback, 0) << "with close_range refused (ENOSYS)";
}

}  // namespace
}  // namespace zendrik::test

// The system-call filter as the kernel runs it: a forked child loads the
// bytes read back from "seccomp.bpf" and probes one call per row.
#include "agent_sandbox/seccomp.h"

#include <fcntl.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <thread>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace zendrik::agent_sandbox {
namespace {

// What a probe saw: 0 for success, else the errno.
using Probe = std::function<int()>;

// Reads errno, so it must be applied straight to the call's return value, before another call can
// overwrite it.
int result_of(long rc) {
  return rc < 0 ? errno : 0;
}

// A clone that, when the kernel lets it through, ends the copy at once.
int clone_with(unsigned long flags) {
  // With a zero stack the copy runs on its own copy of the caller's stack, as after fork. SIGCHLD
  // as the exit signal lets the plain waitpid below collect it.
  const long rc = ::syscall(SYS_clone, flags | SIGCHLD, 0, 0, 0, 0);
  if (rc == 0) ::_exit(0);
  if (rc > 0) ::waitpid(static_cast<pid_t>(rc), nullptr, 0);
  return result_of(rc);
}

// A 32-bit getpid through the legacy gate.
int call_32_bit() {
  // The gate takes the call number in eax and leaves the result in the same register, hence the
  // single "+a" operand. No C library wrapper is involved, so an error arrives as a negative
  // number and not in errno.
  long rc = 20;  // __NR_getpid on i386
  asm volatile("int $0x80" : "+a"(rc) : : "memory");
  return rc < 0 ? static_cast<int>(-rc) : 0;
}

// A child either exits or is killed, so one of the two fields is set. A killed probe has no exit
// code and cannot be mistaken for a success with 0.
struct Outcome {
  std::optional<int> exit_code;  // the probe's errno (0 = worked)
  std::optional<int> signal;
};

// Runs the probe in a forked child under the filter bytes (none when empty).
Outcome run_filtered(const std::string& program, const Probe& probe) {
  // A loaded filter cannot be removed from a process, so each probe gets a child of its own and
  // the test process stays unfiltered.
  const pid_t pid = ::fork();
  // A sanitizer's own SIGSEGV handler would turn a fault into an abort; the
  // probes judge the kernel's signal itself.
  if (pid == 0) ::signal(SIGSEGV, SIG_DFL);
  // The baseline run: it shows what the bare kernel does with a probe, so that a missing kernel
  // feature is not taken for the filter's work.
  if (pid == 0 && program.empty()) ::_exit(probe());
  if (pid == 0) {
    sock_fprog fprog{};
    // The length is in instructions, not bytes: 552 bytes at 8 bytes each give 69.
    fprog.len = static_cast<unsigned short>(program.size() / sizeof(sock_filter));
    fprog.filter = reinterpret_cast<sock_filter*>(const_cast<char*>(program.data()));
    // Without this flag the kernel refuses a filter from a process that lacks CAP_SYS_ADMIN. The
    // exit codes 200 and 201 lie above Linux's errno values, so a failed setup cannot pass for a
    // probe's answer.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ::_exit(200);
    if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &fprog) != 0) ::_exit(201);
    ::_exit(probe());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Outcome outcome;
  // An exit status keeps only the low 8 bits, which is enough for the errno values the probes
  // return.
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

TEST(SeccompFilter, WrittenOnceAs552BytesAndRefusedASecondTime) {
  test::TempDir scratch;
  auto file = linux_seccomp(scratch.path());
  ASSERT_TRUE(file) << file.error();
  struct stat info {};
  ASSERT_EQ(::fstat(file->get(), &info), 0);
  // 69 filter instructions of 8 bytes each.
  EXPECT_EQ(info.st_size, 552);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  // The offset must be back at the start, since whoever is given the descriptor reads from where
  // it stands; the next test does so with read_all.
  EXPECT_EQ(::lseek(file->get(), 0, SEEK_CUR), 0);
  EXPECT_EQ(::fcntl(file->get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

  // The same folder already holds the file, so the second call must fail instead of reusing or
  // replacing it.
  auto again = linux_seccomp(scratch.path());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "не удалось подготовить фильтр изоляции");
}

TEST(SeccompFilter, ProbesUnderTheLoadedFilter) {
  test::TempDir scratch;
  auto file = linux_seccomp(scratch.path());
  ASSERT_TRUE(file) << file.error();
  const std::string program = platform::read_all(file->get());
  ASSERT_EQ(program.size(), 552u);
  const auto dir = scratch.path();
  const auto original = dir / "original";
  // One assertion covers both calls: if open fails, close receives -1 and fails too.
  ASSERT_EQ(::close(::open(original.c_str(), O_CREAT | O_WRONLY, 0600)), 0);

  // Exit codes are never negative, so this marker cannot collide with an expected errno.
  constexpr int kKilled = -1;
  struct Row {
    const char* name;
    Probe probe;
    int expected;  // errno, 0 for success, kKilled
  };
  const Row rows[] = {
      {"socket", [] { return result_of(::socket(AF_INET, SOCK_STREAM, 0)); }, EPERM},
      {"socketpair and a send on it",
       [] {
         // The socket row above is refused, yet a connected local pair must still carry data. 99
         // marks calls that succeeded with a wrong result, so the row fails instead of reading as
         // 0.
         int ends[2];
         if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return errno;
         if (::send(ends[0], "x", 1, 0) != 1) return errno;
         char got = 0;
         return ::recv(ends[1], &got, 1, 0) == 1 && got == 'x' ? 0 : 99;
       },
       0},
      {"clone3", [] { return result_of(::syscall(SYS_clone3, nullptr, 0)); }, ENOSYS},
      {"a thread",
       [] {
         // A C library that starts threads through clone3 falls back to clone when it gets ENOSYS.
         // That is why the clone3 row expects ENOSYS: with EPERM there would be no fallback and
         // threads could not start.
         int value = 0;
         std::thread([&] { value = 7; }).join();
         return value == 7 ? 0 : 99;
       },
       0},
      {"a fork",
       [] {
         const pid_t child = ::fork();
         if (child == 0) ::_exit(0);
         if (child < 0) return errno;
         int status = 0;
         ::waitpid(child, &status, 0);
         return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 99;
       },
       0},
      {"clone with a new user namespace", [] { return clone_with(CLONE_NEWUSER); }, EPERM},
      {"clone with a new network", [] { return clone_with(CLONE_NEWNET); }, EPERM},
      {"unshare", [] { return result_of(::unshare(CLONE_NEWUSER)); }, EPERM},
      {"mount",
       [] {
         // The target does not exist, so even a mount that got past the filter would change
         // nothing on the machine.
         return result_of(
             ::syscall(SYS_mount, "none", "/nonexistent-zendrik-mount", "tmpfs", 0, nullptr));
       },
       EPERM},
      {"ptrace", [] { return result_of(::syscall(SYS_ptrace, 0 /* TRACEME */, 0, 0, 0)); }, EPERM},
      {"bpf", [] { return result_of(::syscall(SYS_bpf, 0, nullptr, 0)); }, EPERM},
      {"keyctl", [] { return result_of(::syscall(SYS_keyctl, 0, 0, 0)); }, EPERM},
      {"io_uring_setup", [] { return result_of(::syscall(SYS_io_uring_setup, 1, nullptr)); },
       EPERM},
      {"link", [&] { return result_of(::link(original.c_str(), (dir / "hard-1").c_str())); },
       EPERM},
      {"linkat",
       [&] {
         // link and linkat are separate system calls, so each is probed, with its own target name.
         return result_of(
             ::linkat(AT_FDCWD, original.c_str(), AT_FDCWD, (dir / "hard-2").c_str(), 0));
       },
       EPERM},
      {"symlink", [&] { return result_of(::symlink(original.c_str(), (dir / "soft").c_str())); },
       0},
      {"an x32 call", [] { return result_of(::syscall(SYS_getpid | 0x40000000)); }, kKilled},
      {"a 32-bit call", [] { return call_32_bit(); }, kKilled},
  };
  for (const auto& row : rows) {
    if (std::string_view(row.name) == "a 32-bit call" &&
        run_filtered("", row.probe).signal == SIGSEGV) {
      // No IA-32 emulation in this kernel: the gate faults even unfiltered.
      std::cout << "skipped: " << row.name << " (no 32-bit emulation)\n";
      continue;
    }
    // A new child for every row, so a kill or a leftover state in one probe does not reach the
    // next.
    const Outcome outcome = run_filtered(program, row.probe);
    if (row.expected == kKilled) {
      EXPECT_EQ(outcome.signal, SIGSYS) << row.name;
    } else {
      EXPECT_EQ(outcome.exit_code, row.expected) << row.name;
    }
  }
  // Checks the disk as well as the return codes: the permitted symlink was really made and the
  // refused hard link left nothing behind.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "soft"));
  EXPECT_FALSE(std::filesystem::exists(dir / "hard-1"));
}

}  // namespace
}  // namespace zendrik::agent_sandbox

/*
 * Builds the classic BPF filter and stores it as raw instructions in a file whose descriptor is
 * handed on. filter_program writes a straight run of tests in which jumps only go forward:
 * architecture first, then the call number, then the flags of clone, with allow as the last
 * instruction. linux_seccomp writes that array unchanged and returns the descriptor positioned at
 * the start, ready to be read.
 */
#include "agent_sandbox/seccomp.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/seccomp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace zendrik::agent_sandbox {
namespace {

// x32 calls report the same architecture as native x86-64 ones and differ only by this bit in the
// call number, so the architecture test alone would let them through.
constexpr std::uint32_t kX32Bit = 0x40000000;
constexpr std::uint32_t kReturnEperm = SECCOMP_RET_ERRNO | EPERM;
constexpr std::uint32_t kReturnEnosys = SECCOMP_RET_ERRNO | ENOSYS;
// CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC |
// CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWTIME.
constexpr std::uint32_t kNamespaceFlags = 0x7E020080;
// Offsets into struct seccomp_data: the call number at 0, the architecture at 4, the instruction
// pointer at 8 and the first argument at 16.
constexpr std::uint32_t kArchOffset = 4;
constexpr std::uint32_t kNumberOffset = 0;
constexpr std::uint32_t kFirstArgumentOffset = 16;

// Refused with EPERM, in this order (x86-64 numbers).
constexpr std::array<std::uint32_t, 27> kDenied{
    SYS_socket,
    SYS_connect,
    SYS_bind,
    SYS_listen,
    SYS_accept,
    SYS_accept4,
    SYS_ptrace,
    SYS_process_vm_readv,
    SYS_process_vm_writev,
    SYS_mount,
    SYS_umount2,
    SYS_pivot_root,
    SYS_unshare,
    SYS_setns,
    SYS_bpf,
    SYS_perf_event_open,
    SYS_userfaultfd,
    SYS_keyctl,
    SYS_add_key,
    SYS_request_key,
    SYS_open_by_handle_at,
    SYS_fanotify_init,
    SYS_linkat,
    SYS_io_uring_setup,
    SYS_io_uring_enter,
    SYS_io_uring_register,
    SYS_pidfd_getfd,
};

constexpr sock_filter load(std::uint32_t offset) {
  return {BPF_LD | BPF_W | BPF_ABS, 0, 0, offset};
}
// jt and jf are the numbers of instructions to skip on a match and on a mismatch; 0 goes on to the
// next one.
constexpr sock_filter jump_equal(std::uint32_t k, std::uint8_t jt, std::uint8_t jf) {
  return {BPF_JMP | BPF_JEQ | BPF_K, jt, jf, k};
}
constexpr sock_filter jump_any_bit(std::uint32_t k, std::uint8_t jt, std::uint8_t jf) {
  return {BPF_JMP | BPF_JSET | BPF_K, jt, jf, k};
}
constexpr sock_filter give(std::uint32_t k) {
  return {BPF_RET | BPF_K, 0, 0, k};
}

}  // namespace

// The number of put calls must equal kFilterInstructions: 3 for the architecture, 3 for x32, 2 for
// clone3, 27 * 2 for kDenied, 2 for link, 4 for clone and 1 for allow make 69. Adding a denied
// call means raising both kDenied's size and that constant, by 2 for the latter; otherwise put
// writes past the array.
std::array<sock_filter, kFilterInstructions> filter_program() {
  std::array<sock_filter, kFilterInstructions> program{};
  std::size_t at = 0;
  auto put = [&](sock_filter instruction) { program[at++] = instruction; };
  put(load(kArchOffset));
  put(jump_equal(AUDIT_ARCH_X86_64, 1, 0));
  put(give(SECCOMP_RET_KILL_PROCESS));
  put(load(kNumberOffset));
  put(jump_any_bit(kX32Bit, 0, 1));
  put(give(SECCOMP_RET_KILL_PROCESS));
  put(jump_equal(SYS_clone3, 0, 1));
  put(give(kReturnEnosys));
  for (const auto number : kDenied) {
    put(jump_equal(number, 0, 1));
    put(give(kReturnEperm));
  }
  put(jump_equal(SYS_link, 0, 1));
  put(give(kReturnEperm));
  // Has to follow the other number tests, because the load after it replaces the call number with
  // the flags. For any other call, 3 skips the load, the flag test and the refusal, landing on
  // allow.
  put(jump_equal(SYS_clone, 0, 3));
  put(load(kFirstArgumentOffset));  // low 32 bits of the flags
  put(jump_any_bit(kNamespaceFlags, 0, 1));
  put(give(kReturnEperm));
  put(give(SECCOMP_RET_ALLOW));
  return program;
}

[[nodiscard]] std::expected<platform::UniqueFd, std::string> linux_seccomp(
    const std::filesystem::path& scratch) {
  const auto path = scratch / kFilterFileName;
  platform::UniqueFd file(
      ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file) return std::unexpected(std::string(kFilterOpenFailed));
  const auto program = filter_program();
  const char* bytes = reinterpret_cast<const char*>(program.data());
  std::size_t left = sizeof program;
  while (left > 0) {
    // A write may be partial, so the loop advances by what was taken until all 69 * 8 = 552 bytes
    // are stored.
    const ssize_t written = ::write(file.get(), bytes, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return std::unexpected(std::string(kFilterWriteFailed));
    bytes += written;
    left -= static_cast<std::size_t>(written);
  }
  // The offset stands at the end after writing, and a reader of this same descriptor would
  // otherwise find no program.
  if (::lseek(file.get(), 0, SEEK_SET) != 0)
    return std::unexpected(std::string(kFilterWriteFailed));
  return file;
}

}  // namespace zendrik::agent_sandbox

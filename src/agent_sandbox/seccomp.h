// The system-call filter of sandboxed commands: a classic BPF program that
// Bubblewrap loads from an open descriptor ("--seccomp N").
//
// It kills every call that is not native x86-64 (32-bit and x32 calls),
// answers clone3 with ENOSYS (so that libraries fall back to clone, whose
// flags the filter can see), refuses sockets, debugging other processes,
// mounting, namespaces, keyrings, io_uring, hard links and a few other
// escapes with EPERM, refuses clone with namespace flags, and allows the
// rest. Sending on an existing socket stays allowed: with socket() refused
// and no network inside, only socketpair ends can exist, and event loops
// such as Python's asyncio wake themselves by a send on one.
#pragma once

#include <linux/filter.h>

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace zendrik::agent_sandbox {

inline constexpr std::string_view kFilterFileName = "seccomp.bpf";
inline constexpr std::string_view kFilterOpenFailed = "не удалось подготовить фильтр изоляции";
inline constexpr std::string_view kFilterWriteFailed = "не удалось сохранить фильтр изоляции";

inline constexpr std::size_t kFilterInstructions = 69;

// The program, instruction by instruction.
std::array<sock_filter, kFilterInstructions> filter_program();

// Creates "seccomp.bpf" in the scratch folder (exclusively, mode 0600,
// close-on-exec, never through a link), writes the program and rewinds.
[[nodiscard]] std::expected<platform::UniqueFd, std::string> linux_seccomp(
    const std::filesystem::path& scratch);

}  // namespace zendrik::agent_sandbox

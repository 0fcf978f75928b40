// The runtime's worker child and the signals both programs answer.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace zendrik::runtime_stand_in {

// Starts the worker in the runtime's own process group (a stop of that group
// reaches both), with default signal dispositions and only SIGTERM and SIGINT
// blocked (see take_over_signals), sharing the runtime's standard streams.
// The error is the system's text.
std::expected<pid_t, std::string> start_worker(const std::filesystem::path& program);

// Sends SIGTERM and waits up to `grace` for the worker to end; then, when
// `kill_after`, SIGKILL and reap. Answers whether the worker was reaped.
bool end_worker(pid_t pid, std::chrono::milliseconds grace, bool kill_after);

// Whether the worker has exited (reaps it); the description of how it ended.
std::optional<std::string> worker_exited(pid_t pid);

// Blocks SIGTERM and SIGINT in this thread and every thread started later,
// and ignores SIGPIPE, so that only wait_for_signal sees them. With
// `ignore_term` SIGTERM is ignored and unblocked instead (a pending one is
// dropped).
void take_over_signals(bool ignore_term);
// Waits up to `timeout` for SIGTERM (unless ignored) or SIGINT; answers the
// signal or 0.
int wait_for_signal(std::chrono::milliseconds timeout);

}  // namespace zendrik::runtime_stand_in

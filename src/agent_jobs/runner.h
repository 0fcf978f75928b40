// Starting and running background jobs: the limits a start enforces, the
// runner that owns a job's process, and the record updates both make.
//
// A job's process is spawned on its runner's own thread: Bubblewrap's
// --die-with-parent ties the sandbox to the thread that spawned it, so the
// spawning thread must live exactly as long as the job.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/url/url.hpp>

#include "agent_jobs/jobs.h"
#include "agent_sandbox/sandbox.h"
#include "platform/process.h"

namespace zendrik::agent_jobs {

// Start's error codes (the whole error string).
inline constexpr std::string_view kRunCancelled = "job_run_cancelled";
inline constexpr std::string_view kInvalidRequest = "job_invalid_request";
inline constexpr std::string_view kDiskSpace = "job_disk_space";
inline constexpr std::string_view kBindingChanged = "job_binding_changed";
inline constexpr std::string_view kHistoryLimit = "job_history_limit";
inline constexpr std::string_view kJobLimit = "job_limit";
inline constexpr std::string_view kPermissionRequired = "job_permission_required";
inline constexpr std::string_view kPortBusy = "job_port_busy";
inline constexpr std::string_view kSandboxUnavailable = "job_sandbox_unavailable";
inline constexpr std::string_view kEffectUnknown = "job_effect_unknown";
inline constexpr std::string_view kServerNotReady = "job_server_not_ready";
inline constexpr std::string_view kNotStarted = "job_not_started";
// The queries' error codes.
inline constexpr std::string_view kNotFound = "job_not_found";
inline constexpr std::string_view kScopeMismatch = "job_scope_mismatch";
inline constexpr std::string_view kInvalidCursor = "job_invalid_cursor";
inline constexpr std::string_view kCancelUnknown = "job_cancel_unknown";

inline constexpr std::size_t kMaxActiveJobs = 8;
// Free space needed on the project's and the store's file systems, at the
// start and throughout the run.
inline constexpr std::uint64_t kMinFreeBytes = 64ull << 20;
inline constexpr std::size_t kReadSize = 8'192;
inline constexpr int kReadsPerCycle = 16;
inline constexpr int kReadsInDrain = 32;
inline constexpr std::chrono::milliseconds kCyclePause{50};
inline constexpr std::chrono::milliseconds kObservePeriod{200};
inline constexpr std::chrono::seconds kProgressPeriod{1};
inline constexpr std::chrono::milliseconds kReadyPoll{50};
inline constexpr std::chrono::seconds kReadyWait{12};
inline constexpr std::chrono::seconds kCancelWait{3};
inline constexpr std::chrono::milliseconds kCancelPoll{10};
inline constexpr std::uint64_t kDefaultTimeout = 120;
inline constexpr std::uint64_t kMaxCommandToolTimeout = 900;
inline constexpr std::uint64_t kMaxTimeout = 28'800;
inline constexpr std::string_view kCommandTool = "project_run_command";

// Output pages: the default length and the largest.
inline constexpr std::uint64_t kDefaultPage = 32'768;
inline constexpr std::uint64_t kMaxPage = 65'536;

// Free bytes for an unprivileged user on the file system holding `path`
// (f_bavail × f_frsize, saturating); none when it cannot be asked.
std::optional<std::uint64_t> available(const std::filesystem::path& path);

// Milliseconds since the Unix epoch, 0 before it.
std::uint64_t now();

// The code as an error.
std::unexpected<std::string> err(std::string_view code);

// Changes the job's record under its lock, then writes it whole; the
// write's error code, or "job_unavailable" for a poisoned lock. The change
// stays in memory when the write fails.
[[nodiscard]] std::expected<void, std::string> update(
    Job& job, const std::function<void(boost::json::object&)>& change);

// The time limit a start request derives: 120 s unless "timeout_seconds"
// is a finite number above 0, then its floor held within 5..900 s for the
// command tool and 5..28,800 s for other tools.
std::uint64_t derived_timeout(const boost::json::value& seconds, bool command_tool);

// The body of a job's runner thread: captures the child's output into the
// job's output file up to its cap, watches the time limit, free space and
// the cancel flag, ends the job's process group and writes the outcome.
void run_job(std::shared_ptr<Job> job, platform::Child child,
             agent_sandbox::SandboxedCommand command, std::optional<boost::urls::url> ready_url);

}  // namespace zendrik::agent_jobs

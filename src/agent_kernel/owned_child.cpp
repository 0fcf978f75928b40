#include "agent_kernel/owned_child.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <boost/json/object.hpp>

#include "agent_kernel/frames.h"
#include "agent_kernel/supervisor.h"
#include "lib/app_context.h"
#include "lib/json.h"
#include "lib/state_registry.h"
#include "platform/env.h"
#include "platform/signals.h"

namespace zendrik::agent_kernel {

namespace json = boost::json;
namespace fs = std::filesystem;
using platform::UniqueFd;

namespace {

using Failure = std::unexpected<std::string>;
Failure fail(const char* text) {
  return Failure(std::string(text));
}

// True when the path exists as a symbolic link (lstat, never followed).
bool lstat_is_link(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

[[nodiscard]] std::expected<void, std::string> prepare_folder(const fs::path& folder) {
  if (lstat_is_link(folder)) return fail("Kernel private directory is invalid");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || ::chmod(folder.c_str(), 0700) != 0) return fail("Kernel private directory unavailable");
  return {};
}

[[nodiscard]] std::expected<UniqueFd, std::string> take_lock(const fs::path& folder) {
  const fs::path path = folder / kLockFileName;
  if (lstat_is_link(path)) return fail("Kernel ownership file is invalid");
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail("Kernel ownership unavailable");
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail("Kernel ownership unavailable");
  if (st.st_nlink != 1) return fail("Kernel ownership file is invalid");
  int rc;
  do {
    rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail("Kernel: owner_busy");
  return fd;
}

[[nodiscard]] std::expected<void, std::string> write_lease(const fs::path& folder,
                                                           const std::string& nonce) {
  const fs::path path = folder / kLeaseFileName;
  if (lstat_is_link(path)) return fail("Kernel ownership identity is invalid");
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail("Kernel ownership identity unavailable");
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail("Kernel ownership unavailable");
  if (st.st_nlink != 1) return fail("Kernel ownership identity is invalid");
  json::object lease;
  lease["nonce"] = nonce;
  lease["pid"] = static_cast<std::int64_t>(::getpid());
  const std::string text = to_sorted_json(lease);
  if (::ftruncate(fd.get(), 0) != 0) return fail("Kernel ownership identity unavailable");
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n =
        ::pwrite(fd.get(), text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("Kernel ownership identity unavailable");
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0 || ::chmod(path.c_str(), 0600) != 0)
    return fail("Kernel ownership identity unavailable");
  return {};
}

std::string temp_folder() {
  auto value = platform::env_raw("TMPDIR");
  return value ? *value : std::string("/tmp");
}

// Stops an engine that never became owned: its input is closed by the
// caller dropping the queue's senders; here its group is killed and reaped,
// so neither an orphan writing to the private folder nor a zombie is left
// behind once the lock is released.
void discard(platform::Child& child) {
  child.stdin_pipe().reset();
  child.stop_group(SIGKILL);
  child.wait();
}

bool handshake_ok(const json::value& result) {
  if (!result.is_object()) return false;
  const json::object& reply = result.get_object();
  const json::value* engine = reply.if_contains("engine");
  const json::value* version = reply.if_contains("protocolVersion");
  if (!engine || !engine->is_string() || engine->get_string() != kEngineName) return false;
  if (!version) return false;
  if (version->is_int64()) return version->get_int64() == kProtocolVersion;
  if (version->is_uint64())
    return version->get_uint64() == static_cast<std::uint64_t>(kProtocolVersion);
  return false;  // 4.0 is a double and does not count
}

}  // namespace

OwnedChild::OwnedChild(Connection connection, std::shared_ptr<NativeExecutor> executor,
                       platform::Child child, UniqueFd lock_file, std::string nonce)
    : connection_(std::move(connection)),
      executor_(std::move(executor)),
      child_(std::move(child)),
      lock_file_(std::move(lock_file)),
      nonce_(std::move(nonce)) {}

OwnedChild::~OwnedChild() {
  shutdown();
}

[[nodiscard]] std::expected<std::unique_ptr<OwnedChild>, std::string> OwnedChild::launch_with_app(
    const fs::path& node, const fs::path& script, const fs::path& folder, AppHandle* app) {
  // A write to an engine that has died must fail with EPIPE rather than
  // end the process.
  platform::ignore_sigpipe();

  if (auto ok = prepare_folder(folder); !ok) return std::unexpected(ok.error());
  auto lock = take_lock(folder);
  if (!lock) return std::unexpected(lock.error());
  const std::string nonce = launch_nonce();
  if (auto ok = write_lease(folder, nonce); !ok) return std::unexpected(ok.error());

  // The executor exists before the engine does, so a failure to make it
  // never leaves a started engine behind. Its services come from the
  // factory the composition root registered, when there is one.
  NativeOptions options;
  if (auto state = app ? app->states().get<AgentKernelState>() : nullptr;
      state && state->services) {
    auto services = state->services(folder);
    if (!services) return std::unexpected(services.error());
    options.services = std::move(*services);
  }
  auto executor = NativeExecutor::create(app, folder, std::move(options));
  if (!executor) return std::unexpected(executor.error());

  platform::Command command(node);
  command.args({script.string(), "--directory", folder.string(), "--native-lease", nonce})
      .env_clear()
      .env("TMPDIR", temp_folder())
      .set_stdin(platform::Stdio::pipe)
      .set_stdout(platform::Stdio::pipe)
      .set_stderr(platform::Stdio::null)
      .new_process_group();
  auto child = platform::spawn(command);
  if (!child) return fail("Bundled kernel could not start");
  if (!child->stdin_pipe()) {
    discard(*child);
    return fail("Kernel input unavailable");
  }
  if (!child->stdout_pipe()) {
    discard(*child);
    return fail("Kernel output unavailable");
  }
  Connection connection =
      start_transport(std::move(child->stdin_pipe()), std::move(child->stdout_pipe()), *executor);
  std::unique_ptr<OwnedChild> owned(new OwnedChild(std::move(connection), std::move(*executor),
                                                   std::move(*child), std::move(*lock), nonce));

  json::object attach;
  attach["command"] = "Attach";
  attach["version"] = kProtocolVersion;
  auto result = owned->connection().request(attach);
  if (!result) {
    owned->shutdown();
    return std::unexpected(result.error());
  }
  if (!handshake_ok(*result)) {
    owned->shutdown();
    return fail("Kernel handshake failed; saved state retained");
  }
  return owned;
}

std::optional<bool> OwnedChild::exited() {
  // A reaped child answers its kept status, the failed question included.
  const auto status = child_.try_wait(platform::Reap::no);
  if (status && status->wait_error) return std::nullopt;
  return status.has_value();
}

void OwnedChild::shutdown() {
  if (executor_) executor_->shutdown();
  connection_.sender().offer(std::string(kShutdownFrame));
  if (!child_.reaped()) {
    const auto deadline = std::chrono::steady_clock::now() + kShutdownGrace;
    child_.wait_for(deadline, platform::Reap::no);
    // Whether it exited or the grace ran out: end whatever is left of its
    // group (everything, after the grace) and reap the engine.
    child_.stop_group(SIGKILL);
    child_.wait();
  }
  if (lock_file_) {
    ::flock(lock_file_.get(), LOCK_UN);
    lock_file_.reset();
  }
}

}  // namespace zendrik::agent_kernel

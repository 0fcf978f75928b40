// One running engine owned by this host: its private folder's ownership
// lock, its lease, its process, its connection and its executor.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "agent_kernel/connection.h"
#include "agent_kernel/native_executor.h"
#include "platform/process.h"
#include "platform/unique_fd.h"

namespace zendrik {
class AppHandle;
}

namespace zendrik::agent_kernel {

// The names inside the engine's private folder.
inline constexpr std::string_view kPrivateFolderName = "agent-kernel-v1";
inline constexpr std::string_view kLockFileName = "service.native-lock";
inline constexpr std::string_view kLeaseFileName = "service.native-lease";

// How long a stopping engine may take before it is killed, and how often it
// is checked meanwhile.
inline constexpr std::chrono::seconds kShutdownGrace{4};
inline constexpr std::chrono::milliseconds kShutdownPoll{10};

class OwnedChild {
 public:
  // Prepares the private folder, wins its lock, writes the lease, starts the
  // engine (Node with the script, "--directory", the folder, "--native-lease",
  // the nonce; TMPDIR as its only environment; its own process group) and
  // attaches with the version-4 handshake. Any failure after the engine was
  // started stops its group and reaps it before the lock is released.
  [[nodiscard]] static std::expected<std::unique_ptr<OwnedChild>, std::string> launch_with_app(
      const std::filesystem::path& node, const std::filesystem::path& script,
      const std::filesystem::path& folder, AppHandle* app);

  // Runs shutdown().
  ~OwnedChild();
  OwnedChild(const OwnedChild&) = delete;
  OwnedChild& operator=(const OwnedChild&) = delete;

  // Shuts the executor down, offers the shutdown frame, waits up to 4
  // seconds for the engine to exit, then kills its group; reaps it and
  // releases the lock. Safe to call more than once.
  void shutdown();

  // Whether the engine has exited (without reaping it); nothing when the
  // question fails.
  std::optional<bool> exited();

  const Connection& connection() const { return connection_; }
  pid_t pid() const { return child_.pid(); }
  const std::string& nonce() const { return nonce_; }

 private:
  OwnedChild(Connection connection, std::shared_ptr<NativeExecutor> executor, platform::Child child,
             platform::UniqueFd lock_file, std::string nonce);

  Connection connection_;
  std::shared_ptr<NativeExecutor> executor_;
  platform::Child child_;
  platform::UniqueFd lock_file_;
  std::string nonce_;
};

}  // namespace zendrik::agent_kernel

// One process per user. The first process holds an flock on a lock file and
// listens on a Unix socket beside it; a later launch that cannot take the
// lock sends its argv over the socket, waits for the acknowledgement and
// ends. Both files are named after the application identifier and live in
// $XDG_RUNTIME_DIR, or in a private folder of the temporary folder when that
// is unusable.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"

namespace zendrik::single_instance {

// How long a launch keeps retrying while the lock is held but nobody
// answers (a primary starting up or running its exit routine).
inline constexpr auto kHandOverPatience = std::chrono::seconds(30);
// How long the primary reads one connection, and a launch waits for the
// acknowledgement of one attempt.
inline constexpr auto kReadDeadline = std::chrono::seconds(2);
inline constexpr auto kAckDeadline = std::chrono::seconds(5);
inline constexpr auto kRetryInterval = std::chrono::milliseconds(100);
// sun_path holds 108 bytes, the terminating NUL included.
inline constexpr std::size_t kMaxSocketPath = 107;

struct InstancePaths {
  std::filesystem::path dir;
  std::filesystem::path lock;
  std::filesystem::path socket;
};

// Chooses the folder (creating and checking the fallback) and names the
// files. Fails with a sentence naming the folder or the over-long path.
[[nodiscard]] std::expected<InstancePaths, std::string> instance_paths();

// Called on the accept thread with the argv of each later launch.
using SecondLaunchHandler = std::function<void(std::vector<std::string> argv)>;

class PrimaryInstance {
 public:
  PrimaryInstance(InstancePaths paths, platform::UniqueFd lock, platform::UniqueFd listener);
  ~PrimaryInstance();
  PrimaryInstance(const PrimaryInstance&) = delete;
  PrimaryInstance& operator=(const PrimaryInstance&) = delete;

  // Starts the accept thread (once).
  void serve(SecondLaunchHandler handler);
  // Stops answering: the socket is unlinked and closed, the accept thread
  // joined. Later launches then wait for the lock. Idempotent.
  void stop_serving();
  // stop_serving(), then the lock is released. Idempotent.
  void release();

  const InstancePaths& paths() const { return paths_; }

 private:
  void accept_loop();

  InstancePaths paths_;
  platform::UniqueFd lock_;
  platform::UniqueFd listener_;
  SecondLaunchHandler handler_;
  std::thread thread_;
  bool stopped_ = false;
};

// Either this process is now the primary, or its argv was handed to the
// running one (primary is then null and the process should exit 0).
struct Acquired {
  std::unique_ptr<PrimaryInstance> primary;
};

[[nodiscard]] std::expected<Acquired, std::string> acquire_or_hand_over(
    const std::vector<std::string>& argv,
    std::chrono::steady_clock::duration patience = kHandOverPatience);

}  // namespace zendrik::single_instance

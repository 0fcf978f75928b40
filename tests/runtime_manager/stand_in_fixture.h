// The runtime stand-in (stand-ins/kavorent-runtime) for tests: a temporary
// HOME whose data root holds a build in .kavorent/bin/ under the names the
// runtime manager looks up (kavorent-runtime, and kavorent-worker beside it),
// a free loopback port, and a runtime started in its own process group that
// the fixture stops, by its pid, when it goes away.
//
// Typical use:
//   StandInHome home;                        // HOME now points at it
//   home.write_modes({"busy"});              // optional: stand-in.mode
//   StandInRuntime runtime(home);            // waits for /api/system
//   … runtime.base_url() …
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "platform/process.h"
#include "support/free_port.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zendrik::test {

// The folder of the four built programs: kavorent-runtime-{cpu,vulkan} and
// kavorent-worker-{cpu,vulkan}.
std::filesystem::path stand_in_build_dir();
// One of them, e.g. stand_in_program("kavorent-runtime", "vulkan").
std::filesystem::path stand_in_program(std::string_view name, std::string_view variant);

// A temporary HOME with the stand-in installed as the managed runtime:
// home()/.kavorent/bin/kavorent-runtime and …/kavorent-worker (copies, mode
// 0755, so their hashes are those of the build). With `export_home` the
// test process's HOME points at it for the object's life (tests that do
// this run as their own process, as every discovered case does).
class StandInHome {
 public:
  explicit StandInHome(std::string variant = "cpu", bool export_home = true);

  const std::filesystem::path& home() const { return dir_.path(); }
  std::filesystem::path data_root() const { return home() / ".kavorent"; }
  std::filesystem::path bin_dir() const { return data_root() / "bin"; }
  std::filesystem::path runtime_binary() const { return bin_dir() / "kavorent-runtime"; }
  std::filesystem::path worker_binary() const { return bin_dir() / "kavorent-worker"; }
  std::filesystem::path models_dir() const { return data_root() / "models"; }
  const std::string& variant() const { return variant_; }

  // Replaces data_root()/stand-in.mode with these lines (no lines: removes
  // it). "busy" and "foreign" take effect at the runtime's next
  // /api/system; the rest at its next start.
  void write_modes(const std::vector<std::string>& lines) const;

 private:
  TempDir dir_;
  std::string variant_;
  std::optional<ScopedEnv> home_env_;
};

struct StandInOptions {
  std::vector<std::string> modes;  // written to stand-in.mode before the start
  bool use_worker = true;          // KAVORENT_USE_SUBPROCESS=1 with the installed worker
  // Wait until /api/system answers (off for never-ready, hang, exit:N …).
  bool wait_ready = true;
  std::uint16_t port = 0;  // 0: a free one
  // Variables set after the defaults (a later entry replaces an earlier one).
  std::vector<std::pair<std::string, std::string>> env;
};

struct HttpAnswer {
  long status = 0;  // 0: no answer (refused, time-out)
  std::string body;
  std::vector<std::string> headers;  // "Name: value" lines as received
  bool has_header(std::string_view line_prefix) const;
};

// One runtime process started from home.runtime_binary() with the variables
// the runtime manager gives it (worker, config and models folders, port,
// context size …), HOME set to the home, working folder bin_dir(), standard
// output and error collected. The destructor kills the process group by its
// leader's pid and reaps it.
class StandInRuntime {
 public:
  explicit StandInRuntime(const StandInHome& home, StandInOptions options = {});
  ~StandInRuntime();
  StandInRuntime(const StandInRuntime&) = delete;
  StandInRuntime& operator=(const StandInRuntime&) = delete;

  pid_t pid() const { return child_.pid(); }  // also the process group id
  std::uint16_t port() const { return port_; }
  std::string base_url() const;  // http://127.0.0.1:<port>

  // Polls GET /api/system until it answers 200 (true), the process exits or
  // the time runs out (false).
  bool wait_ready(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // GET /api/system parsed, or none.
  std::optional<boost::json::value> system(
      std::chrono::milliseconds limit = std::chrono::seconds(2));
  // A request to the runtime (body sent as application/json when given).
  HttpAnswer request(std::string_view method, std::string_view path, std::string_view body = {},
                     std::vector<std::string> headers = {},
                     std::chrono::milliseconds limit = std::chrono::seconds(5));

  // Waits for the runtime (the group leader) to exit, leaving it unreaped so
  // the group id stays reserved; none when the time runs out.
  std::optional<platform::ExitStatus> wait_exit(std::chrono::milliseconds limit);
  // Processes of the runtime's group other than the exited leader.
  std::vector<pid_t> group_members() const;
  // Waits until group_members() is empty; false when the time runs out.
  bool wait_group_empty(std::chrono::milliseconds limit) const;
  // Sends a signal to the runtime process only.
  void signal(int sig);
  // Sends a signal to the runtime's whole process group (as the runtime
  // manager's stop does); false once the leader has been reaped.
  bool signal_group(int sig);
  // SIGKILL to the whole group, then reaps the leader (also done by the
  // destructor).
  void stop();

  // What the runtime and its worker wrote so far.
  std::string stdout_text() const;
  std::string stderr_text() const;

 private:
  static platform::Child start(const StandInHome& home, const StandInOptions& options,
                               std::uint16_t port);
  void collect_output();

  std::uint16_t port_ = 0;
  platform::Child child_;
  mutable std::mutex output_mutex_;
  std::string stdout_;
  std::string stderr_;
  std::thread reader_;
};

}  // namespace zendrik::test

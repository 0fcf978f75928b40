// Terminal sessions against a plain pseudo-terminal, measured in the same run
// and alternated:
// - throughput: `cat` of a 50 MB text file (Latin and Cyrillic) through
//   terminal_open into a counting EventSink, until "terminal-exit", against
//   openpty + posix_spawn of the same `cat` and a counting read loop until
//   EIO. Target: ratio <= 1.5.
// - echo: single characters written with terminal_write to a session whose
//   program echoes in raw mode (`stty raw -echo; exec cat`), each timed to
//   its "terminal-output" event (the instant the sink receives it), against write + read on the
//   plain pty running the same program. Target: p50 ratio <= 1.5; p99 printed.
//
// The session's program is given as SHELL (a small script that ignores the
// "-l"), so both paths run the same `cat`.
//
// Usage: terminal_pty [megabytes] [echo characters]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <boost/json/value.hpp>

#include "lib/app_context.h"
#include "lib/state_registry.h"
#include "support/figures.h"
#include "workbench/commands.h"
#include "workbench/terminal.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace wb = zendrik::workbench;
using Clock = std::chrono::steady_clock;

// Counts the bytes of "terminal-output" and notices "terminal-exit".
class CountingApp final : public zendrik::AppHandle, private zendrik::EventSink {
 public:
  CountingApp() { wb::register_states(states_); }
  zendrik::StateRegistry& states() override { return states_; }
  zendrik::EventSink& events() override { return *this; }
  void request_exit(int) override {}

  std::size_t bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }
  // Waits for output past `count` bytes; gives when its event was emitted.
  Clock::time_point wait_bytes_above(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return bytes_ > count; });
    return last_output_;
  }
  void wait_exits(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return exits_ >= count; });
  }

 private:
  void emit(std::string_view event, const boost::json::value& payload) override {
    std::lock_guard lock(mutex_);
    if (event == wb::kTerminalOutputEvent) {
      bytes_ += payload.at("data").as_string().size();
      last_output_ = Clock::now();
    } else if (event == wb::kTerminalExitEvent) {
      ++exits_;
    }
    changed_.notify_all();
  }

  zendrik::StateRegistry states_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t bytes_ = 0;
  std::size_t exits_ = 0;
  Clock::time_point last_output_;
};

fs::path write_script(const fs::path& folder, const std::string& name, const std::string& body) {
  const fs::path path = folder / name;
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// The reference: the script on a fresh openpty pair, our slave closed.
struct PlainPty {
  int master = -1;
  pid_t pid = -1;
  explicit PlainPty(const fs::path& script) {
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
      throw std::runtime_error("openpty failed");
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd < 3; ++fd) ::posix_spawn_file_actions_adddup2(&actions, slave, fd);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    const std::string program = script.string();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    ::close(slave);
    if (rc != 0) throw std::runtime_error("posix_spawn failed");
  }
  ~PlainPty() {
    ::close(master);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  // Reads until EIO; the byte count.
  std::size_t drain() {
    std::vector<char> buffer(8192);
    std::size_t total = 0;
    while (true) {
      const ssize_t n = ::read(master, buffer.data(), buffer.size());
      if (n > 0) {
        total += static_cast<std::size_t>(n);
      } else if (n == 0 || errno != EINTR) {
        return total;
      }
    }
  }
  // Reads until `wanted` more bytes came.
  void read_exactly(std::size_t wanted) {
    char buffer[64];
    while (wanted > 0) {
      const ssize_t n = ::read(master, buffer, std::min(wanted, sizeof buffer));
      if (n > 0) {
        wanted -= static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EINTR) {
        throw std::runtime_error("plain pty read failed");
      }
    }
  }
};

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

int run(int megabytes, int echo_count) {
  const fs::path folder =
      fs::temp_directory_path() / ("terminal_pty." + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path text = folder / "text.txt";
  {
    const std::string line =
        "Lorem ipsum dolor sit amet — съешь же ещё этих мягких французских булок, да выпей чаю\n";
    std::ofstream out(text, std::ios::binary);
    for (std::size_t size = 0; size < static_cast<std::size_t>(megabytes) * 1'000'000;
         size += line.size()) {
      out << line;
    }
  }
  const fs::path cat_file = write_script(folder, "cat-file", "exec cat '" + text.string() + "'");
  const fs::path echo = write_script(folder, "echo-raw", "stty raw -echo; printf R; exec cat");

  CountingApp app;
  auto state = app.states().get<wb::WorkbenchState>();
  std::size_t opened = 0;
  const auto open = [&](const fs::path& shell) {
    ::setenv("SHELL", shell.c_str(), 1);
    const std::string id = "bench-" + std::to_string(++opened);
    auto ok = wb::terminal_open(app, state, id, folder.string(), 120, 40);
    if (!ok) throw std::runtime_error("terminal_open: " + ok.error());
    return id;
  };

  // Throughput, alternated.
  constexpr int kRounds = 3;
  double ours = 0, plain = 0;
  std::vector<double> ours_rounds, plain_rounds;
  for (int round = 0; round <= kRounds; ++round) {
    auto begin = Clock::now();
    open(cat_file);
    app.wait_exits(opened);
    const double ours_round = seconds(Clock::now() - begin);
    begin = Clock::now();
    std::size_t plain_bytes = 0;
    {
      PlainPty pty(cat_file);
      plain_bytes = pty.drain();
    }
    const double plain_round = seconds(Clock::now() - begin);
    if (plain_bytes < fs::file_size(text)) throw std::runtime_error("plain pty lost output");
    if (round == 0) continue;  // warm-up
    ours += ours_round;
    plain += plain_round;
    ours_rounds.push_back(ours_round);
    plain_rounds.push_back(plain_round);
  }
  const double mb = static_cast<double>(fs::file_size(text)) / 1e6;
  std::printf("throughput, %.0f MB: session %.1f MB/s, plain pty %.1f MB/s, ratio %.2f\n", mb,
              mb * kRounds / ours, mb * kRounds / plain, ours / plain);
  // The figure compares the total times of the rounds; the sides are the
  // rounds' times.
  zendrik::bench::print_target(fmt::format("(a) cat of {:.0f} MB, time ratio", mb),
                               fmt::format("{:.2f} x", ours / plain), "<= 1.5 x",
                               ours / plain <= 1.5,
                               {zendrik::bench::latency_by(ours_rounds, percentile),
                                zendrik::bench::latency_by(plain_rounds, percentile), "s"});

  // Echo, alternated in blocks.
  const std::size_t before_ready = app.bytes();
  const std::string id = open(echo);
  app.wait_bytes_above(before_ready);  // the "R" after stty
  PlainPty pty(echo);
  pty.read_exactly(1);
  std::vector<double> ours_ms, plain_ms;
  constexpr int kBlock = 100;
  for (int done = 0; done < echo_count; done += kBlock) {
    for (int i = 0; i < kBlock; ++i) {
      const std::string c(1, static_cast<char>('a' + (done + i) % 26));
      const std::size_t before = app.bytes();
      const auto begin = Clock::now();
      if (!wb::terminal_write(*state, id, c)) throw std::runtime_error("terminal_write failed");
      const auto emitted = app.wait_bytes_above(before);
      ours_ms.push_back(seconds(emitted - begin) * 1000);
    }
    for (int i = 0; i < kBlock; ++i) {
      const char c = static_cast<char>('a' + (done + i) % 26);
      const auto begin = Clock::now();
      if (::write(pty.master, &c, 1) != 1) throw std::runtime_error("plain write failed");
      pty.read_exactly(1);
      plain_ms.push_back(seconds(Clock::now() - begin) * 1000);
    }
  }
  std::printf(
      "echo, %zu characters: session p50 %.3f ms p99 %.3f ms; plain pty p50 %.3f ms "
      "p99 %.3f ms; p50 ratio %.2f\n",
      ours_ms.size(), percentile(ours_ms, 0.5), percentile(ours_ms, 0.99),
      percentile(plain_ms, 0.5), percentile(plain_ms, 0.99),
      percentile(ours_ms, 0.5) / percentile(plain_ms, 0.5));
  const zendrik::bench::Sides echo_sides{zendrik::bench::latency_by(ours_ms, percentile),
                                         zendrik::bench::latency_by(plain_ms, percentile)};
  const double echo_p50 = percentile(ours_ms, 0.5) / percentile(plain_ms, 0.5);
  zendrik::bench::print_target("(b) echo of single characters, p50 ratio",
                               fmt::format("{:.2f} x", echo_p50), "<= 1.5 x", echo_p50 <= 1.5,
                               echo_sides);
  zendrik::bench::print_figure(
      "(b) echo of single characters, p99 ratio",
      fmt::format("{:.2f} x", percentile(ours_ms, 0.99) / percentile(plain_ms, 0.99)), echo_sides);

  wb::terminal_close(*state, id);
  app.wait_exits(opened);
  fs::remove_all(folder);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int megabytes = argc > 1 ? std::atoi(argv[1]) : 50;
  const int echo_count = argc > 2 ? std::atoi(argv[2]) : 2000;
  if (megabytes <= 0 || echo_count <= 0) {
    std::fprintf(stderr, "usage: terminal_pty [megabytes] [echo characters]\n");
    return 2;
  }
  try {
    return run(megabytes, echo_count);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "terminal_pty: %s\n", error.what());
    return 1;
  }
}

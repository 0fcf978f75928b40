// kavorent-runtime-<variant>: the stand-in for the local model runtime.
// Configuration comes only from the environment (config.h) and the modes
// file (modes.h); see README.md.
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

#include "config.h"
#include "hang_listener.h"
#include "log_lines.h"
#include "modes.h"
#include "processes.h"
#include "routes.h"
#include "sha256.h"

#ifndef KAVORENT_STAND_IN_VARIANT
#error "KAVORENT_STAND_IN_VARIANT names the build's variant"
#endif

namespace zendrik::runtime_stand_in {
namespace {

// Each turn of the main loop waits about this long for a signal, which bounds how late a shutdown
// request or a dead worker is noticed.
constexpr auto kPoll = std::chrono::milliseconds(50);
// After /api/shutdown the worker gets this long to end before SIGKILL.
constexpr auto kWorkerGraceOnShutdown = std::chrono::milliseconds(2000);
// After SIGTERM the runtime waits this long for the worker (the group stop
// usually signalled it too), then exits without killing it.
constexpr auto kWorkerWaitOnTerm = std::chrono::milliseconds(1000);

// _exit also leaves stdio and iostream buffers unflushed, so output still buffered at this point
// is lost.
[[noreturn]] void finish(int code) {
  // No static destructors while listener threads may still run.
  ::_exit(code);
}

struct Listeners {
  std::vector<std::unique_ptr<httplib::Server>> servers;
  std::vector<std::thread> threads;

  // Does not join the threads; process exit ends them. In the hang and never-ready modes the list
  // is empty and this does nothing.
  void stop() {
    for (auto& server : servers) server->stop();
  }
};

// Binds 127.0.0.1 (required) and ::1 (reported when impossible).
bool bind_servers(StandInState& state, Listeners& listeners) {
  for (const char* host : {"127.0.0.1", "::1"}) {
    auto server = std::make_unique<httplib::Server>();
    install_routes(*server, state);
    // Binding is kept apart from accepting: a taken port is found here, before a worker exists, so
    // run() can still return 1. The accept loops start later, in run().
    if (!server->bind_to_port(host, state.config.port)) {
      std::string where = std::string(host) + ":" + std::to_string(state.config.port);
      if (std::string_view(host) == "::1") {
        state.log.err("kavorent-runtime: not listening on [::1]:" +
                      std::to_string(state.config.port));
        continue;
      }
      state.log.err("kavorent-runtime: cannot listen on " + where + ": address in use");
      return false;
    }
    listeners.servers.push_back(std::move(server));
  }
  return true;
}

// Returns the process exit code: 2 for a bad configuration, 1 for a failed start, the modes file's
// own code if it sets one, and 0 after an orderly stop.
int run() {
  std::string variant = KAVORENT_STAND_IN_VARIANT;
  auto log = std::make_unique<LogLines>();  // outlives every thread (never freed)
  auto config = read_config(variant);
  if (!config) {
    log->err("kavorent-runtime: " + config.error());
    return 2;
  }
  Modes modes = read_modes(config->mode_file());

  log->out("kavorent-runtime " + std::string(kVersion) + " (" + variant + ") pid " +
           std::to_string(::getpid()) + " port " + std::to_string(config->port));
  log->err("kavorent-runtime: models " + config->models_dir.string() + ", context " +
           std::to_string(config->ctx_size) + ", log level " + config->log_level);
  for (const std::string& directive : modes.unknown) {
    log->err("kavorent-runtime: unknown stand-in mode directive: " + directive);
  }
  if (modes.long_line) log->out(std::string(*modes.long_line, 'x'));

  if (variant == "vulkan" && modes.vulkan_fail) {
    log->err("ggml_vulkan: failed to initialize vulkan");
    log->err("libvulkan.so.1: cannot open shared object file: No such file or directory");
    return 1;
  }
  // Taken after the greeting lines are logged but before signals, the registry or the port are
  // touched.
  if (modes.exit_code) return *modes.exit_code;

  take_over_signals(modes.ignore_term);

  // Never deleted, because request handlers on server threads may still use it while the process
  // ends.
  auto* state = new StandInState(*config, *log);  // shared with server threads
  state->runtime_sha256 = sha256_file("/proc/self/exe");
  if (config->worker_binary) state->worker_sha256 = sha256_file(*config->worker_binary);
  // A registry that fails to load is reported but does not stop the start.
  if (auto seeded = state->registry.load_or_seed(); !seeded) {
    log->err("kavorent-runtime: " + seeded.error());
  }
  // Must follow the registry load and come before the port is bound, so that no request can start
  // a download in between.
  settle_interrupted_downloads(*state);

  std::mutex mutex;
  std::condition_variable wake;
  bool shutdown_requested = false;
  // Captures locals of run() by reference, so it is valid only while run() is active. The main
  // loop reads the flag under the same mutex.
  state->on_shutdown = [&] {
    std::lock_guard lock(mutex);
    shutdown_requested = true;
    wake.notify_all();
  };

  // Never deleted: the threads are not joined, and destroying a joinable std::thread calls
  // std::terminate.
  auto* listeners = new Listeners;
  // Hang listeners take the place of the HTTP servers. With never_ready nothing is bound at all,
  // yet the start goes on and still logs "ready".
  if (modes.hang) {
    if (auto started = start_hang_listeners(config->port, *log); !started) {
      log->err("kavorent-runtime: " + started.error());
      return 1;
    }
  } else if (!modes.never_ready && !bind_servers(*state, *listeners)) {
    return 1;
  }

  if (config->use_subprocess) {
    if (!config->worker_binary) {
      log->err("kavorent-runtime: KAVORENT_WORKER_BINARY is not set");
      return 1;
    }
    auto worker = start_worker(*config->worker_binary);
    if (!worker) {
      log->err("kavorent-runtime: cannot start worker " + config->worker_binary->string() + ": " +
               worker.error());
      return 1;
    }
    state->worker_pid = *worker;
  }

  for (auto& server : listeners->servers) {
    // Copies the raw pointer, since the loop variable is gone after each turn; the server itself
    // stays owned by the list.
    listeners->threads.emplace_back([server = server.get()] { server->listen_after_bind(); });
  }
  log->out("kavorent-runtime: ready");

  int signal = 0;
  while (true) {
    signal = wait_for_signal(kPoll);
    if (signal != 0) break;
    {
      std::lock_guard lock(mutex);
      if (shutdown_requested) break;
    }
    // 0 means that there is no worker to watch.
    pid_t worker = state->worker_pid.load();
    if (worker > 0) {
      if (auto how = worker_exited(worker)) {
        log->err("kavorent-runtime: worker " + std::to_string(worker) + " ended: " + *how);
        // Forgetting the pid logs the end once and keeps the later end_worker from being handed a
        // number the system may have reused. The runtime goes on serving without a worker.
        state->worker_pid = 0;
      }
    }
  }

  if (signal != 0) {
    log->out("kavorent-runtime: signal " + std::to_string(signal) + ", stopping");
    listeners->stop();
    end_worker(state->worker_pid.load(), kWorkerWaitOnTerm, false);
  } else {
    log->out("kavorent-runtime: shutdown requested");
    // The servers keep answering during this delay. Signals are no longer polled from here on.
    std::this_thread::sleep_for(modes.shutdown_delay);
    listeners->stop();
    end_worker(state->worker_pid.load(), kWorkerGraceOnShutdown, true);
  }
  log->out("kavorent-runtime: stopped");
  return 0;
}

}  // namespace
}  // namespace zendrik::runtime_stand_in

int main() {
  zendrik::runtime_stand_in::finish(zendrik::runtime_stand_in::run());
}

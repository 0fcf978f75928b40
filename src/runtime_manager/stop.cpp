#include "runtime_manager/stop.h"

#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "http/client.h"
#include "lib/oneshot.h"
#include "lib/thread_pools.h"
#include "runtime_manager/endpoint.h"
#include "runtime_manager/port_probe.h"
#include "runtime_manager/process_tree.h"
#include "runtime_manager/system_info.h"

namespace zendrik::runtime_manager {

namespace {

// stop_process_tree on the blocking pool, awaited; the job owns the child,
// so its pipes close when the job ends. A job that cannot be queued drops
// the child, whose handle then kills and reaps its group.
void stop_on_blocking_pool(platform::Child child) {
  auto [sender, receiver] = oneshot<bool>();
  try {
    blocking_pool().spawn([child = std::move(child), sender = std::move(sender)]() mutable {
      stop_process_tree(child);
      sender.send(true);
    });
  } catch (...) {
    return;
  }
  (void)receiver.recv();
}

// POST <base>/api/shutdown with no body; whatever happens is ignored.
void ask_to_shut_down(std::string_view base_url) {
  http::Options options;
  options.total_timeout = kShutdownRequestTimeout;
  options.no_proxy = true;
  auto client = http::Client::build(std::move(options));
  if (!client) return;
  http::Request request;
  request.method = "POST";
  request.url = std::string(base_url) + "/api/shutdown";
  if (auto response = client->send(request)) (void)response->read_up_to(64 * 1024);
}

bool wait_for_vacant_port(std::string_view base_url) {
  for (int probe = 0; probe < kPortWaitProbes; ++probe) {
    if (runtime_local_port_state(base_url) == LocalPortState::vacant) return true;
    std::this_thread::sleep_for(kPortWaitPause);
  }
  return false;
}

}  // namespace

bool stop_runtime_for_restart(RuntimeState& state, std::string_view base_url) {
  if (!is_local_url(base_url)) return false;
  auto taken = state.child.with(
      [](std::optional<platform::Child>& slot) { return std::exchange(slot, std::nullopt); });
  std::optional<platform::Child> child;
  if (taken) child = std::move(*taken);
  if (child) {
    stop_on_blocking_pool(std::move(*child));
  } else {
    if (runtime_local_port_state(base_url) == LocalPortState::vacant) return true;
    if (!fetch_runtime_system(std::string(base_url), kStopSystemTimeout.count())) return false;
    ask_to_shut_down(base_url);
  }
  return wait_for_vacant_port(base_url);
}

}  // namespace zendrik::runtime_manager

#include <glib.h>

#include <condition_variable>
#include <mutex>

#include "shell/shell.h"

namespace zendrik::shell {
namespace {

gboolean run_once(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void run_on_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  // Always queued, even on the main thread, so callers never re-enter; a
  // source of default priority runs before idle work and redraws.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, heap, destroy);
}

void run_on_main_sync(const std::function<void()>& fn) {
  if (g_main_context_is_owner(g_main_context_default())) {
    fn();
    return;
  }
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  run_on_main([&] {
    fn();
    std::lock_guard lock(mutex);
    done = true;
    done_cv.notify_all();
  });
  std::unique_lock lock(mutex);
  done_cv.wait(lock, [&] { return done; });
}

}  // namespace zendrik::shell

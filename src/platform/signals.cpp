/*
 * Ignores two signals process-wide; the SIGPIPE call runs once however many threads make it.
 */
#include "platform/signals.h"

#include <csignal>
#include <mutex>

namespace zendrik::platform {

void ignore_file_size_signal() {
  std::signal(SIGXFSZ, SIG_IGN);
}

void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace zendrik::platform

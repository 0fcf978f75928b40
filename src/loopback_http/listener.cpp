#include "loopback_http/listener.h"

#include "loopback_http/bind.h"
#include "platform/unique_fd.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace zendrik::loopback_http {
namespace {

// Threads kept waiting in accept between bursts; a thread that finds this
// many waiting when its connection ends, ends too.
constexpr std::size_t kSpareThreads = 4;

struct Listener {
  Listener(platform::UniqueFd fd, ConnectionHandler serve, std::size_t max)
      : socket(std::move(fd)),
        handler(std::move(serve)),
        max_threads(std::max<std::size_t>(max, 1)) {}

  platform::UniqueFd socket;
  ConnectionHandler handler;
  const std::size_t max_threads;

  std::mutex mutex;
  std::size_t threads = 0;  // alive
  std::size_t waiting = 0;  // in accept, or on their way there
};

void serve(Listener& listener, int connection) {
  int on = 1;
  ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  listener.handler(connection);
  // The thread's OpenSSL state (its error queue after a failed TLS read) is
  // released now, before the client sees the close, not later in the
  // thread's exit handlers, which a process ending right then would skip.
  OPENSSL_thread_stop();
  ::close(connection);
}

void accept_and_serve(Listener& listener);

// Starts one more thread, counted as waiting; called with the lock held.
// False when the system has no thread to give.
bool start_thread(Listener& listener) {
  ++listener.threads;
  ++listener.waiting;
  try {
    std::thread(accept_and_serve, std::ref(listener)).detach();
    return true;
  } catch (const std::system_error&) {
    --listener.threads;
    --listener.waiting;
    return false;
  }
}

void accept_and_serve(Listener& listener) {
  while (true) {
    int connection = ::accept4(listener.socket.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors or memory: give running connections time to end.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      continue;
    }
    {
      std::lock_guard lock(listener.mutex);
      --listener.waiting;
      // Without a thread left in accept, the next connection would wait for
      // this one to end. When no thread can start, it does.
      if (listener.waiting == 0 && listener.threads < listener.max_threads) {
        (void)start_thread(listener);
      }
    }
    serve(listener, connection);
    std::lock_guard lock(listener.mutex);
    if (listener.waiting >= kSpareThreads) {
      --listener.threads;
      return;
    }
    ++listener.waiting;
  }
}

}  // namespace

[[nodiscard]] std::expected<std::uint16_t, std::string> start_loopback_listener(
    ConnectionHandler handler, std::size_t max_connections) {
  auto fd = bind_loopback(0);
  if (!fd) return std::unexpected(std::move(fd.error()));
  auto bound = bound_port(fd->get());
  if (!bound) return std::unexpected(std::move(bound.error()));

  // Lives as long as the process: its threads never end all at once.
  auto listener = std::make_unique<Listener>(std::move(*fd), std::move(handler), max_connections);
  {
    std::lock_guard lock(listener->mutex);
    if (!start_thread(*listener)) {
      return std::unexpected(std::system_category().message(EAGAIN));
    }
  }
  listener.release();
  return *bound;
}

}  // namespace zendrik::loopback_http

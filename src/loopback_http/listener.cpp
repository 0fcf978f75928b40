#include "loopback_http/listener.h"

#include "loopback_http/bind.h"
#include "platform/unique_fd.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <semaphore>
#include <system_error>
#include <thread>

namespace zendrik::loopback_http {
namespace {

struct Listener {
  platform::UniqueFd socket;
  ConnectionHandler handler;
  std::counting_semaphore<> free_slots;
  Listener(platform::UniqueFd fd, ConnectionHandler serve, std::size_t slots)
      : socket(std::move(fd)),
        handler(std::move(serve)),
        free_slots(static_cast<std::ptrdiff_t>(slots)) {}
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
  listener.free_slots.release();
}

[[noreturn]] void accept_loop(std::unique_ptr<Listener> owned) {
  Listener& listener = *owned.release();  // lives as long as the process
  while (true) {
    listener.free_slots.acquire();
    int connection = ::accept4(listener.socket.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      listener.free_slots.release();
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors or memory: give running connections time to end.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      continue;
    }
    try {
      std::thread(serve, std::ref(listener), connection).detach();
    } catch (const std::system_error&) {
      // No thread for it: the caller sees the connection close unanswered.
      ::close(connection);
      listener.free_slots.release();
    }
  }
}

}  // namespace

[[nodiscard]] std::expected<std::uint16_t, std::string> start_loopback_listener(
    ConnectionHandler handler, std::size_t max_connections) {
  auto fd = bind_loopback(0);
  if (!fd) return std::unexpected(std::move(fd.error()));
  auto bound = bound_port(fd->get());
  if (!bound) return std::unexpected(std::move(bound.error()));

  auto listener = std::make_unique<Listener>(std::move(*fd), std::move(handler), max_connections);
  try {
    std::thread(accept_loop, std::move(listener)).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }
  return *bound;
}

}  // namespace zendrik::loopback_http

#include "relay_proxy/server.h"

#include "http/client.h"
#include "lib/guarded.h"
#include "platform/unique_fd.h"
#include "relay_proxy/handle.h"
#include "relay_proxy/registration.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <semaphore>
#include <system_error>
#include <thread>

namespace zendrik::relay_proxy {
namespace {

// Empty until the listener is bound; never cleared.
Guarded<std::optional<std::uint16_t>>& port_slot() {
  static Guarded<std::optional<std::uint16_t>> slot;
  return slot;
}

std::string system_error_text(int error) {
  return std::system_category().message(error);
}

http::Options provider_client_options() {
  http::Options options;
  options.connect_timeout = kConnectTimeout;
  options.head_timeout = kProviderWait;
  options.idle_timeout = kProviderWait;
  options.redirects = http::RedirectPolicy::none();
  // One connection per provider is reused across requests: a fresh TLS
  // handshake would add tens of milliseconds to every call.
  options.share_connections = true;
  return options;
}

struct Server {
  platform::UniqueFd listener;
  std::shared_ptr<const http::Client> client;
  std::counting_semaphore<kMaxConnections> free_slots{kMaxConnections};
};

void serve(Server& server, int connection) {
  int on = 1;
  ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  handle(connection, *server.client);
  ::close(connection);
  server.free_slots.release();
}

[[noreturn]] void accept_loop(std::unique_ptr<Server> owned) {
  Server& server = *owned.release();  // lives as long as the process
  while (true) {
    server.free_slots.acquire();
    int connection = ::accept4(server.listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      server.free_slots.release();
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors or memory: give running connections time to end.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      continue;
    }
    try {
      std::thread(serve, std::ref(server), connection).detach();
    } catch (const std::system_error&) {
      // No thread for it: the caller sees the connection close unanswered.
      ::close(connection);
      server.free_slots.release();
    }
  }
}

}  // namespace

std::expected<std::uint16_t, std::string> ensure() {
  auto slot = port_slot().lock();
  if (!slot) return std::unexpected(std::string(kBusyText));
  std::optional<std::uint16_t>& port = **slot;
  if (port) return *port;

  auto server = std::make_unique<Server>();
  auto client = http::Client::build(provider_client_options());
  if (!client) return std::unexpected(client.error().text);
  server->client = std::make_shared<const http::Client>(std::move(*client));

  server->listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!server->listener) return std::unexpected(system_error_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(server->listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(server->listener.get(), SOMAXCONN) != 0) {
    return std::unexpected(system_error_text(errno));
  }
  socklen_t length = sizeof address;
  if (::getsockname(server->listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(system_error_text(errno));
  }
  std::uint16_t bound = ntohs(address.sin_port);

  try {
    std::thread(accept_loop, std::move(server)).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }
  port = bound;
  return bound;
}

}  // namespace zendrik::relay_proxy

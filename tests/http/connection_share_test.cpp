// A client that shares its connections sends its next request over the
// connection the last one used; a client that does not connects afresh.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "http/client.h"

namespace zendrik::http {
namespace {

// A keep-alive server on 127.0.0.1 that answers every request "ok" and
// counts the connections it accepted. Bounded: it stops when told, and each
// wait polls for at most 100 ms at a time.
class KeepAliveServer {
 public:
  KeepAliveServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~KeepAliveServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}/ping", port_); }
  int connections() const { return accepted_.load(); }

 private:
  void serve() {
    std::vector<int> open;
    while (!stop_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (int fd : open) fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        open.push_back(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
        ++accepted_;
      }
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        char buffer[4096];
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0) {
          ::close(fds[i].fd);
          std::erase(open, fds[i].fd);
          continue;
        }
        // Requests here are small GETs: one read holds one request.
        static constexpr std::string_view kAnswer =
            "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nok";
        (void)::send(fds[i].fd, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
      }
    }
    for (int fd : open) ::close(fd);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

int connections_for_three_requests(bool share) {
  KeepAliveServer server;
  Options options;
  options.total_timeout = Milliseconds(5000);
  options.no_proxy = true;
  options.share_connections = share;
  auto client = Client::build(options);
  EXPECT_TRUE(client);
  for (int i = 0; i < 3; ++i) {
    Request request;
    request.url = server.url();
    auto response = client->send(request);
    EXPECT_TRUE(response) << response.error().text;
    if (!response) break;
    auto body = response->read_up_to(16);
    EXPECT_TRUE(body && *body == "ok");
  }
  return server.connections();
}

TEST(ConnectionShare, ReusesOneConnectionOnlyWhenAsked) {
  EXPECT_EQ(connections_for_three_requests(true), 1);
  EXPECT_EQ(connections_for_three_requests(false), 3);
}

}  // namespace
}  // namespace zendrik::http

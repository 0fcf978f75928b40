// The reader and writer on real sockets: the duplicate handle, the idle
// limit, and writes to a peer that has gone away.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "loopback_http/request.h"
#include "loopback_http/respond.h"
#include "platform/unique_fd.h"

namespace zendrik::loopback_http {
namespace {

using platform::UniqueFd;

// Two connected stream sockets: the code under test gets the server end, and the test plays the
// peer on the client end. What is sent waits in the kernel's buffer, so small requests need no
// second thread.
struct SocketPair {
  UniqueFd server, client;
  SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
      throw std::runtime_error("socketpair");
    server.reset(fds[0]);
    client.reset(fds[1]);
  }
  void send(std::string_view bytes) const {
    ASSERT_EQ(::send(client.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Reads until the other end is closed, so the server end must be reset first or this blocks for
  // good.
  std::string receive_all() const {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(client.get(), buffer, sizeof buffer, 0)) > 0) out.append(buffer, n);
    return out;
  }
};

int open_descriptors() {
  int count = 0;
  // F_GETFD fails on a number that is not open, so the loop counts the open descriptors below
  // 1024. Comparing two counts reveals a leaked one.
  for (int fd = 0; fd < 1024; ++fd) count += ::fcntl(fd, F_GETFD) != -1;
  return count;
}

TEST(SocketReader, ReadsThroughADuplicateAndLeavesTheConnectionToTheCaller) {
  SocketPair pair;
  // Content-Length ends the body after "abc", so "EXTRA" must not become part of it.
  pair.send("POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcEXTRA");
  const int before = open_descriptors();
  auto request = read_request(pair.server.get());
  ASSERT_TRUE(request.has_value()) << request.error();
  EXPECT_EQ(request->body, "abc");
  EXPECT_EQ(open_descriptors(), before) << "the duplicate must be closed again";

  respond(pair.server.get(), 201, "Created", {{"X", "y"}}, "done");
  pair.server.reset();
  EXPECT_EQ(pair.receive_all(),
            "HTTP/1.1 201 Created\r\nX: y\r\nContent-Length: 4\r\nConnection: close\r\n\r\ndone");
}

TEST(SocketReader, AnIdleConnectionTimesOut) {
  SocketPair pair;
  // The blank line that ends the headers is left out and the client stays open, so only the idle
  // limit can end the read.
  pair.send("GET / HTTP/1.1\r\nHost: a\r\n");
  auto request = read_request(pair.server.get(), Limits{.idle = std::chrono::milliseconds(100)});
  ASSERT_FALSE(request.has_value());
  EXPECT_EQ(request.error(), "read timed out");
}

TEST(SocketReader, ABadHandleGivesTheSystemText) {
  auto request = read_request(-1);
  ASSERT_FALSE(request.has_value());
  EXPECT_EQ(request.error(), "Bad file descriptor");
}

TEST(SocketReader, APeerClosingEarlyIsACutOff) {
  SocketPair pair;
  pair.send("GET / HTTP/1.1\r\n");
  pair.client.reset();
  auto request = read_request(pair.server.get());
  ASSERT_FALSE(request.has_value());
  EXPECT_EQ(request.error(), "headers too large or cut off");
}

TEST(SocketWriter, APeerThatHasGoneAwayRaisesNoSignal) {
  SocketPair pair;
  pair.client.reset();
  // Writing to a closed peer raises SIGPIPE by default, which would kill the whole test process.
  respond(pair.server.get(), 200, "OK", {}, std::string(1 << 20, 'x'));
  SUCCEED() << "still running: the write failed quietly";
}

TEST(SocketWriter, WritesLargeBodiesCompletelyOnANonBlockingSocket) {
  SocketPair pair;
  ASSERT_EQ(::fcntl(pair.server.get(), F_SETFL, O_NONBLOCK), 0);
  // 4 MiB is meant to exceed what the socket buffers hold, so sends on the non-blocking socket
  // come up short and the writer has to wait and go on. The thread drains the other end meanwhile,
  // and the reset before join() is what lets it finish.
  const std::string body(4 << 20, 'q');
  std::string received;
  std::thread reader([&] { received = pair.receive_all(); });
  respond(pair.server.get(), 200, "OK", {}, body);
  pair.server.reset();
  reader.join();
  EXPECT_TRUE(received.ends_with("\r\n\r\n" + body));
}

}  // namespace
}  // namespace zendrik::loopback_http

// Binding a listening socket (shared by the accept-thread listener and the
// sign-in callback), and the one-read reading of a one-shot server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "loopback_http/bind.h"
#include "loopback_http/one_read.h"
#include "platform/unique_fd.h"

namespace zendrik::loopback_http {
namespace {

using platform::UniqueFd;

TEST(BindLoopback, PicksAPortOn127001AndListens) {
  // Port 0 leaves the choice of a free port to the system, so the real number has to be read back
  // from the socket.
  auto fd = bind_loopback(0);
  ASSERT_TRUE(fd) << fd.error();
  auto port = bound_port(fd->get());
  ASSERT_TRUE(port) << port.error();
  EXPECT_NE(*port, 0);

  sockaddr_in local{};
  socklen_t length = sizeof local;
  ASSERT_EQ(::getsockname(fd->get(), reinterpret_cast<sockaddr*>(&local), &length), 0);
  EXPECT_EQ(ntohl(local.sin_addr.s_addr), INADDR_LOOPBACK);
  int listening = 0;
  // The call above used length for the address size; it is both input and output, so it is set
  // again for the int.
  length = sizeof listening;
  // SO_ACCEPTCONN reads as 1 only once listen has been called, which tells a listening socket from
  // one that is merely bound.
  ASSERT_EQ(::getsockopt(fd->get(), SOL_SOCKET, SO_ACCEPTCONN, &listening, &length), 0);
  EXPECT_EQ(listening, 1);
}

TEST(BindLoopback, ATakenPortGivesTheSystemText) {
  auto first = bind_loopback(0);
  ASSERT_TRUE(first) << first.error();
  const std::uint16_t port = bound_port(first->get()).value();
  // The first socket stays open and listening through both rounds. On Linux SO_REUSEADDR does not
  // allow a second bind to a port that is being listened on, so both settings must fail alike.
  for (bool reuse : {false, true}) {
    auto second = bind_loopback(port, {.reuse_address = reuse});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "Address already in use");
  }
}

TEST(BindLoopback, ReuseAddressIsSetOnlyWhenAsked) {
  for (bool reuse : {false, true}) {
    auto fd = bind_loopback(0, {.reuse_address = reuse});
    ASSERT_TRUE(fd) << fd.error();
    int on = -1;
    socklen_t length = sizeof on;
    ASSERT_EQ(::getsockopt(fd->get(), SOL_SOCKET, SO_REUSEADDR, &on, &length), 0);
    // Compared with zero rather than one, since an enabled option may be reported as another
    // nonzero value.
    EXPECT_EQ(on != 0, reuse);
  }
}

TEST(BoundPort, ABadHandleGivesTheSystemText) {
  auto port = bound_port(-1);
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error(), "Bad file descriptor");
}

TEST(FirstLineTarget, TheSecondWordOfTheFirstLine) {
  // A line ends at LF only, and tab, vertical tab, form feed and a bare CR separate words like a
  // space. A target on the second line therefore does not count, and fewer than two words give
  // nullopt. The no-break space (C2 A0) stays inside the target here, while the full request
  // reader splits at it.
  struct Case {
    std::string_view bytes;
    std::optional<std::string> target;
  } cases[] = {
      {"GET /a?b=c HTTP/1.1\r\nHost: x\r\n\r\n", "/a?b=c"},
      {"HEAD /cb HTTP/1.0\n\n", "/cb"},
      {" \t GET\v/x\f\rHTTP/1.1", "/x"},
      {"GET /only", "/only"},
      {"GET\r\n/next-line HTTP/1.1\r\n", std::nullopt},
      {"GET", std::nullopt},
      {"", std::nullopt},
      {"\r\n", std::nullopt},
      {"GET /caf\xC3\xA9\xC2\xA0x HTTP/1.1", "/caf\xC3\xA9\xC2\xA0x"},
  };
  for (const auto& c : cases) EXPECT_EQ(first_line_target(c.bytes), c.target) << c.bytes;
}

TEST(ReadOnce, OneReadCutAtTheLimitAndNothingAtTheEnd) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  UniqueFd server(fds[0]), client(fds[1]);
  ASSERT_EQ(::send(client.get(), "GET /abcdef HTTP/1.1\r\n", 22, MSG_NOSIGNAL), 22);

  // The limit of 8 takes "GET /abc" and leaves the other 14 of the 22 bytes in the socket, where
  // the next call finds them.
  auto first = read_once(server.get(), 8);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, "GET /abc");
  auto rest = read_once(server.get(), 4096);
  ASSERT_TRUE(rest) << rest.error();
  EXPECT_EQ(*rest, "def HTTP/1.1\r\n");

  // With the peer closed and its bytes used up, the next read meets the end of the stream, which
  // must come back as an empty string and not as an error.
  client.reset();
  auto end = read_once(server.get(), 4096);
  ASSERT_TRUE(end) << end.error();
  EXPECT_EQ(*end, "");
}

TEST(ReadOnce, ABadHandleGivesTheSystemText) {
  auto bytes = read_once(-1, 16);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "Bad file descriptor");
}

}  // namespace
}  // namespace zendrik::loopback_http

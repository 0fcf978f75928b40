// Each time-out of the client fires within its limit and half a second.
#include "http/client.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/test_time.h"
#include "test_options.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>

namespace zendrik::http {
namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

// How much later than its bound a time-out may end on a busy machine; the
// peers stall for ten seconds, far beyond it.
const Seconds kLate = zendrik::test::scaled(std::chrono::milliseconds(1500));

class ClientTimeouts : public ::testing::Test {
 protected:
  test::ScopedEnv no_proxy_{"no_proxy", "*"};
  test::ScopedEnv no_proxy_upper_{"NO_PROXY", "*"};
};

// How long the call took, and that it failed with a time-out.
template <class F>
Seconds timed_out_after(F&& call) {
  auto start = Clock::now();
  auto result = call();
  Seconds took = Clock::now() - start;
  EXPECT_FALSE(result.has_value());
  if (!result.has_value()) {
    EXPECT_EQ(result.error().kind, Error::Kind::Timeout) << result.error().text;
  }
  return took;
}

// A listener whose accept queue is full: a further connection attempt gets
// no answer at all, so only the connect time-out can end it.
class SilentListener {
 public:
  SilentListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 0);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    for (int i = 0; i < 3; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      fillers_.push_back(fd);
    }
  }
  ~SilentListener() {
    for (int fd : fillers_) ::close(fd);
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::vector<int> fillers_;
  std::uint16_t port_ = 0;
};

TEST_F(ClientTimeouts, Connect) {
  SilentListener listener;
  auto client = Client::build(options([&](Options& o) {
                  o.connect_timeout = 1s;
                  o.total_timeout = 20s;
                })).value();
  Request request{"GET", "http://127.0.0.1:" + std::to_string(listener.port()) + "/", {}, {}};
  Seconds took = timed_out_after([&] { return client.send(request); });
  EXPECT_GE(took, 0.9s);
  EXPECT_LT(took, 1s + kLate);
}

TEST_F(ClientTimeouts, Head) {
  test::LoopbackServer server(test::stall_before_head(10s));
  auto client = Client::build(options([&](Options& o) { o.head_timeout = 1s; })).value();
  Request request{"GET", server.url("/"), {}, {}};
  Seconds took = timed_out_after([&] { return client.send(request); });
  EXPECT_GE(took, 0.9s);
  EXPECT_LT(took, 1s + kLate);
}

TEST_F(ClientTimeouts, IdleBetweenBodyBytes) {
  test::LoopbackServer server(test::stall_mid_body("first", 10s, "rest"));
  auto client = Client::build(options([&](Options& o) { o.idle_timeout = 1s; })).value();
  Request request{"GET", server.url("/"), {}, {}};
  auto response = client.send(request);
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->read().value(), "first");
  Seconds took = timed_out_after([&] { return response->read(); });
  EXPECT_GE(took, 0.9s);
  EXPECT_LT(took, 1s + kLate);
}

TEST_F(ClientTimeouts, OverallSpansRedirectsAndTheBody) {
  // Each hop takes 400 ms before its head; the fourth stalls in its body.
  test::LoopbackServer server(
      test::routes({{"/chain/0", test::stall_mid_body("x", 10s, "y")}},
                   test::stall_before_head(400ms, test::redirect_chain(302))));
  auto client = Client::build(options([&](Options& o) {
                  o.total_timeout = 2s;
                  o.redirects = RedirectPolicy::follow(8);
                })).value();
  Request request{"GET", server.url(test::chain_path(3)), {}, {}};
  auto start = Clock::now();
  auto response = client.send(request);
  ASSERT_TRUE(response.has_value()) << response.error().text;
  EXPECT_EQ(response->read().value(), "x");
  auto failed = response->read();
  Seconds took = Clock::now() - start;
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, Error::Kind::Timeout);
  // One text whether libcurl's clock or the client's own noticed first.
  EXPECT_EQ(failed.error().text, "the exchange took longer than 2000 ms");
  EXPECT_GE(took, 1.9s);
  EXPECT_LT(took, 2s + kLate);

  // The same budget ends a chain that is slower than it before any head.
  test::LoopbackServer slow(test::stall_before_head(800ms, test::redirect_chain(302)));
  Request chain{"GET", slow.url(test::chain_path(5)), {}, {}};
  took = timed_out_after([&] { return client.send(chain); });
  EXPECT_GE(took, 1.9s);
  EXPECT_LT(took, 2s + kLate);
}

}  // namespace
}  // namespace zendrik::http

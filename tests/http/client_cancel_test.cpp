// The cancel hook: a caller ends an exchange with a silent server, before
// the head and in the middle of a body, and the server sees its connection
// closed at once. And a client that keeps its connections keeps its extra
// roots to itself while it caches their certificate store.
#include "http/client.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/test_time.h"
#include "test_options.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

namespace zendrik::http {
namespace {

using namespace std::chrono_literals;

// A pipe whose closed write end stands for "the party we serve has gone".
// The hook drops what was written and answers true at the end of the pipe.
class Canceller {
 public:
  Canceller() { EXPECT_EQ(::pipe2(fds_, O_CLOEXEC | O_NONBLOCK), 0); }
  ~Canceller() {
    ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  CancelHook hook() {
    return {fds_[0], [this] {
              ++asked_;
              char byte = 0;
              while (::read(fds_[0], &byte, 1) > 0) {
              }
              return ::read(fds_[0], &byte, 1) == 0;
            }};
  }
  void poke() { EXPECT_EQ(::write(fds_[1], "x", 1), 1); }
  void cancel() {
    ::close(fds_[1]);
    fds_[1] = -1;
  }
  int asked() const { return asked_.load(); }

 private:
  int fds_[2] = {-1, -1};
  std::atomic<int> asked_{0};
};

Request request_for(std::string url) {
  Request request;
  request.url = std::move(url);
  return request;
}

class ClientCancel : public ::testing::Test {
 protected:
  test::ScopedEnv no_proxy_{"no_proxy", "*"};
  test::ScopedEnv no_proxy_upper_{"NO_PROXY", "*"};
  std::atomic<bool> server_saw_close_{false};
};

TEST_F(ClientCancel, BeforeTheHeadTheServerSeesTheCloseAtOnce) {
  test::LoopbackServer server([&](const test::RecordedRequest&, test::Exchange& exchange) {
    if (exchange.wait_for_client_close()) server_saw_close_ = true;
  });
  auto client = Client::build(options([](Options& o) { o.share_connections = true; })).value();
  Canceller canceller;
  Request request = request_for(server.url("/silent"));
  request.cancel = canceller.hook();
  std::thread leaver([&] {
    // Once the request has arrived, the caller's party leaves.
    EXPECT_TRUE(test::eventually([&] { return !server.requests().empty(); }));
    canceller.cancel();
  });
  auto response = client.send(request);
  leaver.join();
  ASSERT_FALSE(response.has_value());
  EXPECT_NE(response.error().text.find("cancelled"), std::string::npos) << response.error().text;
  EXPECT_TRUE(test::eventually([&] { return server_saw_close_.load(); }, 1s))
      << "the server's connection stayed open";
}

TEST_F(ClientCancel, MidBodyTheServerSeesTheCloseAtOnce) {
  test::LoopbackServer server([&](const test::RecordedRequest&, test::Exchange& exchange) {
    exchange.head(200, {{"Content-Type", "text/event-stream"}});
    exchange.write("data: 1\n\n");
    if (exchange.wait_for_client_close()) server_saw_close_ = true;
  });
  auto client = Client::build(options([](Options& o) { o.share_connections = true; })).value();
  Canceller canceller;
  Request request = request_for(server.url("/silent"));
  request.cancel = canceller.hook();
  auto response = client.send(request);
  ASSERT_TRUE(response.has_value()) << response.error().text;
  std::string first;
  while (first.size() < 9) {
    auto piece = response->read();
    ASSERT_TRUE(piece.has_value()) << piece.error().text;
    ASSERT_FALSE(piece->empty());
    first += *piece;
  }
  EXPECT_EQ(first, "data: 1\n\n");

  // A readable descriptor whose hook answers "not cancelled" changes
  // nothing; its end does.
  std::thread leaver([&] {
    canceller.poke();
    EXPECT_TRUE(test::eventually([&] { return canceller.asked() >= 1; }));
    canceller.cancel();
  });
  auto next = response->read();
  leaver.join();
  ASSERT_FALSE(next.has_value());
  EXPECT_NE(next.error().text.find("cancelled"), std::string::npos) << next.error().text;
  EXPECT_GE(canceller.asked(), 1);
  EXPECT_TRUE(test::eventually([&] { return server_saw_close_.load(); }, 1s))
      << "the server's connection stayed open";
  // The same error again, as after any failure.
  EXPECT_FALSE(response->read().has_value());
}

TEST_F(ClientCancel, NoHookWaitsForTheServer) {
  test::LoopbackServer server(test::reply(200, {}, "whole"));
  auto client = Client::build(options([](Options& o) { o.share_connections = true; })).value();
  Request request = request_for(server.url("/"));
  auto response = client.send(request);
  ASSERT_TRUE(response.has_value()) << response.error().text;
  EXPECT_EQ(response->read_up_to(100).value_or("read error"), "whole");
}

std::string pem_text(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The server closes every connection after its answer, so each request of a
// client that keeps connections opens a new TLS connection on a multi handle
// whose certificate store is cached.
TEST_F(ClientCancel, CachedStoresKeepEachClientsRootsToItself) {
  test::ScopedEnv no_extra("ZENDRIK_EXTRA_CA_FILE", std::nullopt);
  test::TempDir dir;
  auto ca = test::make_test_ca(dir.path());
  test::LoopbackServer server(
      test::reply(200, {}, "secure"),
      {.bind_address = "127.0.0.1", .tls_cert = ca.server_cert, .tls_key = ca.server_key});
  auto fetch = [&](const Client& client) -> std::string {
    Request request = request_for(server.url("/"));
    auto response = client.send(request);
    if (!response) return "error: " + response.error().text;
    return response->read_up_to(100).value_or("read error");
  };
  auto trusting = Client::build(options([&](Options& o) {
                    o.share_connections = true;
                    o.extra_ca_pem = {pem_text(ca.ca_cert)};
                  })).value();
  auto plain = Client::build(options([](Options& o) { o.share_connections = true; })).value();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(fetch(trusting), "secure") << i;
    EXPECT_TRUE(fetch(plain).starts_with("error: ")) << i;
  }
  EXPECT_GE(server.connections_accepted(), 6u);
}

}  // namespace
}  // namespace zendrik::http

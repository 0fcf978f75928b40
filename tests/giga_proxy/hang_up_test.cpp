// A client that hangs up while GigaChat is silent: the proxy ends GigaChat's
// transfer at once, before its head and in the middle of a stream.
#include "giga_proxy/giga_state.h"
#include "giga_proxy/proxy.h"
#include "support/leaving_client.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/test_time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace zendrik::giga_proxy {
namespace {
using namespace std::chrono_literals;

// Puts the proxy between a leaving client and a local TLS server that plays GigaChat. The server
// answers the token request, starts a chat stream with one event, and otherwise stays silent until
// its connection closes, which it records in a flag the tests wait for.
class GigaHangUp : public ::testing::Test {
 protected:
  void SetUp() override {
    ca_ = test::make_test_ca(dir_.path() / "ca");
    extra_ca_.emplace("ZENDRIK_EXTRA_CA_FILE", ca_.ca_cert.string());
    home_.emplace("HOME", dir_.path().string());
    gigachat_ = std::make_unique<test::LoopbackServer>(
        [this](const test::RecordedRequest& request, test::Exchange& exchange) {
          // Returns before the wait below, so a closed token connection never sets the flag.
          if (request.target == "/api/v2/oauth") {
            return exchange.respond(200, {{"Content-Type", "application/json"}},
                                    R"({"access_token":"tok-1","expires_at":4102444800000})");
          }
          // Other routes, such as /files, get not even a head; that is the state the second test
          // needs.
          if (request.target.ends_with("/chat/completions")) {
            exchange.head(200, {{"Content-Type", "text/event-stream"}});
            exchange.write(
                "data: {\"choices\":[{\"delta\":{\"content\":\"Hi\",\"role\":\"assistant\"},"
                "\"index\":0}],\"created\":1,\"model\":\"GigaChat\",\"object\":\"chat."
                "completion\"}\n\n");
          }
          // Then nothing more, whatever the route, until the proxy hangs up.
          if (exchange.wait_for_client_close()) gigachat_saw_close_ = true;
        },
        test::LoopbackServerOptions{.tls_cert = ca_.server_cert, .tls_key = ca_.server_key});
    // The address is known only once the server is running, so this variable has to be set after
    // it and before ensure().
    oauth_.emplace("ZENDRIK_GIGACHAT_OAUTH_URL", gigachat_->url("/api/v2/oauth"));
    // A failed ensure() becomes an empty string, and the assertion then keeps the test body from
    // running with no address to parse.
    local_ = ensure(proxy_, gigachat_->url("/api/v1"), "GIGACHAT_API_PERS").value_or("");
    ASSERT_FALSE(local_.empty());
  }
  // The server goes first, while the proxy and the flag still exist: its handler reaches this
  // fixture through `this`.
  void TearDown() override { gigachat_.reset(); }

  std::uint16_t port() const { return static_cast<std::uint16_t>(std::stoi(local_.substr(17))); }
  std::string path(const std::string& route) const {
    return local_.substr(local_.find('/', 7)) + route;
  }
  std::size_t upstream_requests() const {
    std::size_t count = 0;
    // Token requests go to /api/v2/oauth and are not counted.
    for (const auto& request : gigachat_->requests())
      count += request.target.starts_with("/api/v1");
    return count;
  }

  test::TempDir dir_;
  test::TestCa ca_;
  // Set in both spellings, so that a proxy configured on the machine does not come between the
  // parts of the test.
  test::ScopedEnv no_proxy_{"no_proxy", "*"};
  test::ScopedEnv no_proxy_upper_{"NO_PROXY", "*"};
  std::optional<test::ScopedEnv> extra_ca_, home_, oauth_;
  // Atomic, since the server's handler sets it while the test polls it. Declared before the
  // server, so it is destroyed after it.
  std::atomic<bool> gigachat_saw_close_{false};
  std::unique_ptr<test::LoopbackServer> gigachat_;
  std::shared_ptr<GigaProxyState> proxy_ = std::make_shared<GigaProxyState>();
  std::string local_;
};

TEST_F(GigaHangUp, MidStreamGigaChatSeesTheCloseWithinASecond) {
  std::string body =
      R"({"model":"GigaChat","stream":true,"messages":[{"role":"user","content":"x"}]})";
  test::LeavingClient client(port());
  ASSERT_TRUE(client.send("POST " + path("/chat/completions") +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer key\r\n"
                          "Content-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body));
  // The head comes once GigaChat's has; its first piece may be held back
  // by the text cleaning.
  ASSERT_TRUE(client.read_until("\r\n\r\n")) << client.received();
  EXPECT_TRUE(client.received().starts_with("HTTP/1.1 200 OK\r\n")) << client.received();
  // By now the server has sent its single event and only waits, so the proxy has no further data
  // whose failed delivery could reveal that the client left.
  client.leave();

  EXPECT_TRUE(test::eventually([&] { return gigachat_saw_close_.load(); }, 1s))
      << "GigaChat's connection stayed open while it was silent";
}

TEST_F(GigaHangUp, BeforeTheHeadGigaChatSeesTheCloseWithinASecond) {
  test::LeavingClient client(port());
  ASSERT_TRUE(client.send("GET " + path("/files") +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer key\r\n\r\n"));
  // The request must have reached the server before the client leaves. Otherwise there might be no
  // transfer to end, and the flag would stay unset for another reason than the one tested.
  ASSERT_TRUE(test::eventually([&] { return upstream_requests() == 1; }));
  client.leave();

  EXPECT_TRUE(test::eventually([&] { return gigachat_saw_close_.load(); }, 1s))
      << "GigaChat's connection stayed open while it was silent";
}

}  // namespace
}  // namespace zendrik::giga_proxy

// A client that hangs up while the provider is silent: the relay ends the
// provider's transfer at once, before the provider's head and in the middle
// of its body, and logs the request as ended by the client.
#include "provider_fixture.h"
#include "support/leaving_client.h"
#include "support/loopback_server.h"
#include "support/test_time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

namespace zendrik::relay_proxy {
namespace {
using namespace test_support;
using namespace std::chrono_literals;

class RelayHangUp : public RelayWithProvider {
 protected:
  void SetUp() override {
    start_provider([this](const test::RecordedRequest& request, test::Exchange& exchange) {
      if (request.target.ends_with("/chat/completions")) {
        exchange.head(200, {{"Content-Type", "text/event-stream"}});
        exchange.write("data: {\"choices\":[]}\n\n");
      }
      // Then nothing more, whatever the route, until the relay hangs up.
      if (exchange.wait_for_client_close()) provider_saw_close_ = true;
    });
  }

  std::string post(const std::string& rest) const {
    std::string body = R"({"model":"m","stream":true})";
    return "POST " + path_of(local_) + rest +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  std::atomic<bool> provider_saw_close_{false};
};

TEST_F(RelayHangUp, MidStreamTheProviderSeesTheCloseWithinASecond) {
  test::LeavingClient client(port_of(local_));
  ASSERT_TRUE(client.send(post("/chat/completions")));
  ASSERT_TRUE(client.read_until("data: {\"choices\":[]}\n\n")) << client.received();
  client.leave();

  EXPECT_TRUE(test::eventually([&] { return provider_saw_close_.load(); }, 1s))
      << "the provider's connection stayed open while it was silent";
  std::string finished = finished_line();
  EXPECT_NE(finished.find("\"ended\":\"client_closed\""), std::string::npos) << finished;
  EXPECT_NE(finished.find("\"status\":200"), std::string::npos) << finished;
}

TEST_F(RelayHangUp, BeforeTheHeadTheProviderSeesTheCloseWithinASecond) {
  test::LeavingClient client(port_of(local_));
  ASSERT_TRUE(client.send(post("/responses")));
  ASSERT_TRUE(test::eventually([&] { return !provider_->requests().empty(); }));
  client.leave();

  EXPECT_TRUE(test::eventually([&] { return provider_saw_close_.load(); }, 1s))
      << "the provider's connection stayed open while it was silent";
  std::string finished = finished_line();
  EXPECT_NE(finished.find("\"ended\":\"client_closed\""), std::string::npos) << finished;
  EXPECT_EQ(finished.find("\"status\""), std::string::npos) << finished;
}

}  // namespace
}  // namespace zendrik::relay_proxy

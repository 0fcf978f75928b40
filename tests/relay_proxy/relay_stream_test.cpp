// The relayed body against a scripted HTTPS provider: bytes reach the client
// as they arrive (an event cut between two provider writes is not held back
// until its end), arrive unchanged however large a single event is and
// however the provider cuts its writes, and the log counts the events once.
// A client that leaves while the provider sends as fast as it can ends the
// exchange on both sides.
#include "provider_fixture.h"
#include "support/leaving_client.h"
#include "support/loopback_server.h"
#include "support/test_time.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <string_view>

namespace zendrik::relay_proxy {
namespace {
using namespace test_support;
using namespace std::chrono_literals;

const test::HeaderList kEventStream = {{"Content-Type", "text/event-stream"}};
// One event cut inside its payload, then [DONE].
const std::string kFirstHalf = "data: {\"id\":\"chatcmpl-sp";
const std::string kSecondHalf = "lit\"}\n\ndata: [DONE]\n\n";

std::string padded_event(std::string_view id, std::size_t size) {
  std::string event = fmt::format("data: {{\"id\":\"{}\",\"pad\":\"", id);
  for (std::size_t i = 0; event.size() + 4 < size; ++i) event += static_cast<char>('a' + i % 26);
  return event + "\"}\n\n";
}

// One event larger than every buffer on the way (the client's receive
// buffer, one relayed write, the log's 64 KiB line, whose id is therefore
// never seen), one just under the log's line, [DONE], then a line the body
// ends inside.
std::string large_body() {
  return padded_event("chatcmpl-huge", 300 * 1024) + padded_event("chatcmpl-big", 60 * 1024) +
         "data: [DONE]\n\ndata: {\"id\":\"after-the-end\"}";
}

class RelayStream : public RelayWithProvider {
 protected:
  void SetUp() override {
    start_provider([this](const test::RecordedRequest& request, test::Exchange& exchange) {
      serve(request, exchange);
    });
  }
  void TearDown() override {
    send_second_half();  // a provider still waiting for it ends now
    RelayWithProvider::TearDown();
  }
  void send_second_half() {
    if (!second_half_sent_.exchange(true)) second_half_.set_value();
  }

  void serve(const test::RecordedRequest& request, test::Exchange& exchange) {
    exchange.head(200, kEventStream);
    if (request.target.ends_with("/split")) {
      exchange.write(kFirstHalf);
      second_half_future_.wait_for(test::scaled(30s));
      exchange.write(kSecondHalf);
    } else if (request.target.ends_with("/large")) {
      // Writes of uneven sizes, none on an event's edge.
      std::string body = large_body();
      for (std::size_t at = 0, size = 1; at < body.size(); at += size, size = size * 7 + 3) {
        exchange.write(std::string_view(body).substr(at, size));
      }
    } else if (request.target.ends_with("/endless")) {
      const std::string block = [] {
        std::string events;
        while (events.size() < 64 * 1024) events += "data: {\"choices\":[]}\n\n";
        return events;
      }();
      for (std::size_t sent = 0; !exchange.peer_gone() && sent < (1u << 30); sent += block.size()) {
        exchange.write(block);
      }
      provider_saw_close_ = exchange.peer_gone();
    }
  }

  std::string get(const std::string& rest) const {
    return "GET " + path_of(local_) + rest + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  }

  std::promise<void> second_half_;
  std::atomic<bool> second_half_sent_{false};
  std::shared_future<void> second_half_future_ = second_half_.get_future().share();
  std::atomic<bool> provider_saw_close_{false};
};

TEST_F(RelayStream, AnEventCutBetweenTwoWritesIsRelayedAsItArrivesAndCountedOnce) {
  test::LeavingClient client(port_of(local_));
  ASSERT_TRUE(client.send(get("/split")));
  // The first half reaches the client while the provider still holds back
  // the rest.
  ASSERT_TRUE(client.read_until("\r\n\r\n" + kFirstHalf)) << client.received();
  send_second_half();
  ASSERT_TRUE(client.read_until("data: [DONE]\n\n")) << client.received();
  EXPECT_TRUE(client.received().ends_with("\r\n\r\n" + kFirstHalf + kSecondHalf))
      << client.received();

  std::string finished = finished_line();
  for (const char* field : {"\"ended\":\"eof\"", "\"sse_events\":2", "\"saw_done\":true",
                            "\"provider_request_id\":\"chatcmpl-split\""}) {
    EXPECT_NE(finished.find(field), std::string::npos) << field << " in " << finished;
  }
  EXPECT_NE(finished.find(fmt::format("\"bytes\":{},", kFirstHalf.size() + kSecondHalf.size())),
            std::string::npos)
      << finished;
}

TEST_F(RelayStream, AnEventLargerThanEveryBufferArrivesWholeAndTheTailAfterTheLastLineFeedToo) {
  std::string answer = raw_exchange(port_of(local_), get("/large"));
  std::size_t head_end = answer.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos) << answer.substr(0, 200);
  const std::string body = large_body();
  EXPECT_EQ(answer.size() - head_end - 4, body.size());
  EXPECT_TRUE(answer.substr(head_end + 4) == body)
      << "the relayed body differs from the provider's";

  // The line the body ends inside has no line feed: never examined.
  std::string finished = finished_line();
  for (const std::string& field :
       {std::string("\"ended\":\"eof\""), std::string("\"sse_events\":3"),
        std::string("\"saw_done\":true"), std::string("\"provider_request_id\":\"chatcmpl-big\""),
        "\"bytes\":" + std::to_string(body.size())}) {
    EXPECT_NE(finished.find(field), std::string::npos) << field << " in " << finished;
  }
}

TEST_F(RelayStream, AClientLeavingAFastStreamEndsItOnBothSides) {
  test::LeavingClient client(port_of(local_));
  ASSERT_TRUE(client.send(get("/endless")));
  ASSERT_TRUE(client.read_until("data: {\"choices\":[]}\n\ndata: {\"choices\":[]}\n\n"))
      << client.received().substr(0, 200);
  client.leave();

  EXPECT_TRUE(test::eventually([&] { return provider_saw_close_.load(); }))
      << "the provider kept sending to a relay whose client had gone";
  std::string finished = finished_line();
  EXPECT_NE(finished.find("\"ended\":\"client_closed\""), std::string::npos) << finished;
  EXPECT_NE(finished.find("\"status\":200"), std::string::npos) << finished;
}

}  // namespace
}  // namespace zendrik::relay_proxy

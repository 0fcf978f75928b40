// The stream engine's bodies: whole and in order whatever the buffer limit
// and the read size, back-pressure that holds the server back until a read
// makes room, and cancels that take effect at once.
#include "http/stream_engine.h"
#include "stream_test_helpers.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>

namespace zendrik::http {
namespace {

using namespace std::chrono_literals;
using test::Exchange;
using test::LoopbackServer;
using test::RecordedRequest;

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

// Answers with a patterned body of `size` bytes, written `piece` at a time,
// for as long as the client takes them; counts what it wrote.
test::Handler patterned_body(std::size_t size, std::size_t piece,
                             std::atomic<std::size_t>* written = nullptr) {
  return [=](const RecordedRequest&, Exchange& ex) {
    ex.head(200, {{"Content-Length", std::to_string(size)}, {"Connection", "close"}});
    for (std::size_t offset = 0; offset < size && !ex.peer_gone(); offset += piece) {
      const std::size_t n = std::min(piece, size - offset);
      ex.write(patterned(offset, n));
      if (written) *written += n;
    }
  };
}

struct BodyCase {
  const char* name;
  std::size_t body_bytes;
  std::size_t written_piece;
  std::size_t buffer_limit;
  std::size_t read_max;
};

void PrintTo(const BodyCase& c, std::ostream* out) {
  *out << c.name;
}

class StreamBodies : public ::testing::TestWithParam<BodyCase> {};

TEST_P(StreamBodies, ArriveWholeAndInOrder) {
  const BodyCase& c = GetParam();
  LoopbackServer server(patterned_body(c.body_bytes, c.written_piece));
  auto engine = make_engine({.buffer_limit = c.buffer_limit});
  auto response = start(*engine, server.url("/"));
  ASSERT_EQ(response->wait_head(kNoDeadline).value().status, 200);
  const ReadOutcome outcome = read_to_end(*response, c.read_max);
  ASSERT_FALSE(outcome.stop) << outcome.stop->error.text;
  EXPECT_EQ(outcome.body.size(), c.body_bytes);
  EXPECT_TRUE(outcome.body == patterned(0, c.body_bytes));  // not printed: megabytes
  for (const std::size_t piece : outcome.pieces) EXPECT_LE(piece, c.read_max);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StreamBodies,
    ::testing::Values(BodyCase{"Empty", 0, 1, 64 * KiB, SIZE_MAX},
                      BodyCase{"Tiny", 10, 10, 64 * KiB, SIZE_MAX},
                      BodyCase{"SmallReads", 300 * KiB, 16 * KiB, 1 * MiB, 1000},
                      // A limit below the size of libcurl's pieces still lets every piece in.
                      BodyCase{"LimitBelowOnePiece", 2 * MiB, 256 * KiB, 1 * KiB, SIZE_MAX},
                      BodyCase{"ManyPauses", 24 * MiB, 1 * MiB, 1 * MiB, SIZE_MAX},
                      BodyCase{"ReadsSmallerThanTheLimit", 8 * MiB, 64 * KiB, 2 * MiB, 300 * KiB}),
    [](const ::testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

// The server writes far more than the socket buffers hold. A full buffer
// pauses the transfer, which holds the server back; each read makes room
// and the transfer goes on; no byte is lost on the way.
TEST(StreamBackPressure, AFullBufferPausesTheTransferUntilAReadMakesRoom) {
  constexpr std::size_t kLimit = 1 * MiB;
  constexpr std::size_t kTotal = 64 * MiB;
  std::atomic<std::size_t> written{0};
  LoopbackServer server(patterned_body(kTotal, 64 * KiB, &written));
  auto engine = make_engine({.buffer_limit = kLimit});
  EXPECT_EQ(engine->buffer_limit(), kLimit);
  auto response = start(*engine, server.url("/"));
  ASSERT_TRUE(response->wait_head(kNoDeadline));

  std::string body;
  for (int round = 0; round < 3; ++round) {
    wait_until([&] { return response->paused(); });
    EXPECT_LE(response->unread_bytes(), kLimit);
    EXPECT_LT(written.load(), kTotal) << "the server was not held back";
    auto piece = response->read(SIZE_MAX, kNoDeadline);
    ASSERT_TRUE(piece);
    EXPECT_LE(piece->size(), kLimit);
    body += *piece;
  }
  const ReadOutcome rest = read_to_end(*response);
  ASSERT_FALSE(rest.stop) << rest.stop->error.text;
  for (const std::size_t piece : rest.pieces) EXPECT_LE(piece, kLimit);
  body += rest.body;
  EXPECT_EQ(body.size(), kTotal);
  EXPECT_TRUE(body == patterned(0, kTotal));
}

TEST(StreamCancel, BeforeTheStartNothingIsSent) {
  LoopbackServer server(test::reply(200, {}, "ok"));
  auto engine = make_engine();
  auto response = std::make_shared<StreamedResponse>();
  response->cancel();
  EXPECT_FALSE(engine->start(response, {server.url("/cancelled"), {}, "{}"}));
  EXPECT_EQ(response->wait_head(kNoDeadline).error().reason, StreamStop::Reason::Cancelled);
  // A response starts once.
  auto started = start(*engine, server.url("/ok"));
  EXPECT_FALSE(engine->start(started, {server.url("/again"), {}, "{}"}));
  // The engine takes its work in order: by the time this one is answered,
  // the cancelled one would have been sent.
  EXPECT_EQ(read_to_end(*started).body, "ok");
  EXPECT_EQ(server.connections_accepted(), 1u);
}

// The engine's thread is told to sleep up to ten minutes between looks
// when nothing happens, so the connection closes within the test's time
// through the cancel's wake-up (libcurl's own short timers after a connect
// aside).
TEST(StreamCancel, WhileTheServerIsSilentItTakesEffectAtOnce) {
  Gate arrived, client_closed;
  LoopbackServer server([&](const RecordedRequest&, Exchange& ex) {
    arrived.open();
    if (ex.wait_for_client_close()) client_closed.open();
  });
  auto engine = make_engine({.idle_wait = 10min});
  auto response = start(*engine, server.url("/"));
  arrived.wait();
  auto head = std::async(std::launch::async, [&] { return response->wait_head(kNoDeadline); });
  response->cancel();
  const auto stopped = head.get();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().reason, StreamStop::Reason::Cancelled);
  client_closed.wait();
  EXPECT_TRUE(response->cancelled());
}

TEST(StreamCancel, AWaitingReadEndsAtOnce) {
  Gate client_closed;
  LoopbackServer server([&](const RecordedRequest&, Exchange& ex) {
    ex.head(200, {{"Connection", "close"}});
    if (ex.wait_for_client_close()) client_closed.open();
  });
  auto engine = make_engine({.idle_wait = 10min});
  auto response = start(*engine, server.url("/"));
  ASSERT_TRUE(response->wait_head(kNoDeadline));
  auto waiting = std::async(std::launch::async, [&] { return response->read(1, kNoDeadline); });
  response->cancel();
  const auto stopped = waiting.get();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().reason, StreamStop::Reason::Cancelled);
  client_closed.wait();
}

TEST(StreamCancel, TheUnreadBytesGoWithIt) {
  Gate client_closed;
  LoopbackServer server([&](const RecordedRequest&, Exchange& ex) {
    ex.head(200, {{"Connection", "close"}});
    ex.write("first");
    if (ex.wait_for_client_close()) client_closed.open();
  });
  auto engine = make_engine();
  auto response = start(*engine, server.url("/"));
  ASSERT_TRUE(response->wait_head(kNoDeadline));
  wait_until([&] { return response->unread_bytes() == 5; });
  EXPECT_EQ(response->read(3, kNoDeadline).value_or(""), "fir");
  response->cancel();
  EXPECT_EQ(response->unread_bytes(), 0u);
  EXPECT_EQ(response->read(SIZE_MAX, kNoDeadline).error().reason, StreamStop::Reason::Cancelled);
  client_closed.wait();
}

}  // namespace
}  // namespace zendrik::http

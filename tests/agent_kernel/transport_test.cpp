// The writer queue, the reader thread and Connection::request over pipes,
// with this test playing the engine.
#include "agent_kernel/connection.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <csignal>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent_kernel/frame_reader.h"
#include "agent_kernel/native_executor.h"
#include "lib/json.h"
#include "support/test_time.h"

namespace zendrik::agent_kernel {
namespace {

namespace json = boost::json;
using platform::UniqueFd;

// The engine's ends of the two pipes and a connection to them.
struct FakeEngine {
  UniqueFd engine_in;   // what the host wrote
  UniqueFd engine_out;  // what the engine says
  std::shared_ptr<NativeExecutor> executor;
  std::optional<Connection> connection;
  std::optional<FrameReader> reader;

  FakeEngine() {
    std::signal(SIGPIPE, SIG_IGN);
    int to_engine[2], from_engine[2];
    EXPECT_EQ(::pipe2(to_engine, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(from_engine, O_CLOEXEC), 0);
    engine_in.reset(to_engine[0]);
    engine_out.reset(from_engine[1]);
    executor = NativeExecutor::create(nullptr, "/nonexistent").value();
    connection.emplace(start_transport(UniqueFd(to_engine[1]), UniqueFd(from_engine[0]), executor));
    reader.emplace(engine_in.get());
  }

  json::object next_frame() {
    auto line = reader->read_frame();
    EXPECT_TRUE(line) << (line ? "" : line.error());
    return line ? parse_json(*line).value().as_object() : json::object{};
  }
  void say(std::string_view line) {
    std::string bytes(line);
    bytes.push_back('\n');
    ASSERT_EQ(::write(engine_out.get(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }
};

// Bytes waiting in the pipe whose read end is `fd`.
int unread_bytes(int fd) {
  int count = 0;
  return ::ioctl(fd, FIONREAD, &count) == 0 ? count : 0;
}

std::string text_of(const Outcome& outcome) {
  return outcome ? to_sorted_json(*outcome) : outcome.error();
}

TEST(KernelTransport, RepliesAreMatchedByIdAndDeepResultsParse) {
  FakeEngine engine;
  auto reply = std::async(std::launch::async, [&] {
    return engine.connection->request(json::object{{"command", "Snapshot"}});
  });
  const json::object frame = engine.next_frame();
  const std::string id(frame.at("id").as_string());
  EXPECT_EQ(id.size(), 32u);
  // Deeper than Boost.JSON's default limit of 32.
  std::string deep = "1";
  for (int i = 0; i < 40; ++i) deep = "[" + deep + "]";
  engine.say(R"({"id":"unknown","ok":true,"result":0})");  // nobody waits: dropped
  engine.say(R"({"id":")" + id + R"(","ok":true,"result":)" + deep + "}");
  EXPECT_EQ(text_of(reply.get()), deep);
}

TEST(KernelTransport, NativeRequestsAreAnsweredWhateverTheirId) {
  FakeEngine engine;
  // A pending request whose id a native request also carries: the native
  // member decides, the request keeps waiting.
  auto reply = std::async(std::launch::async, [&] {
    return engine.connection->request(json::object{{"command", "List"}});
  });
  const std::string id(engine.next_frame().at("id").as_string());
  engine.say(R"({"nativeId":null,"method":"Tool","payload":{}})");
  engine.say(R"({"id":")" + id + R"(","nativeId":{"k":[1]},"method":"ModelOpen"})");
  std::vector<std::string> replies;
  for (int i = 0; i < 2; ++i) replies.push_back(to_sorted_json(engine.next_frame()));
  std::sort(replies.begin(), replies.end());
  EXPECT_EQ(
      replies[0],
      R"({"error":{"code":"native_invalid_request","noEffect":false},"nativeReply":null,"ok":false})");
  EXPECT_EQ(
      replies[1],
      R"({"error":{"code":"native_invalid_request","noEffect":false},"nativeReply":{"k":[1]},"ok":false})");
  engine.say(R"({"id":")" + id + R"(","ok":true,"result":"late enough"})");
  EXPECT_EQ(text_of(reply.get()), R"("late enough")");
}

TEST(KernelTransport, DamagedInputEndsTheConnection) {
  for (const char* damage : {"not json", R"({"id":7,"ok":true,"result":1})", "[1]"}) {
    FakeEngine engine;
    auto reply = std::async(std::launch::async, [&] {
      return engine.connection->request(json::object{{"command", "Events"}});
    });
    engine.next_frame();
    engine.say(damage);
    EXPECT_EQ(text_of(reply.get()), "Kernel disconnected; saved state retained") << damage;
    EXPECT_TRUE(engine.executor->closed());
  }
}

TEST(KernelTransport, AFullQueueFailsAtOnceAndAnEndedWriterToo) {
  FakeEngine engine;  // never reads its input
  const std::string big(1 << 20, 'x');
  std::vector<std::future<Outcome>> waiting;
  const auto send_big = [&] {
    waiting.push_back(std::async(std::launch::async, [&] {
      return engine.connection->request(json::object{{"command", "Start"}, {"big", big}});
    }));
  };
  // The writer takes the first frame and blocks on the full pipe...
  send_big();
  ASSERT_TRUE(zendrik::test::eventually([&] { return unread_bytes(engine.engine_in.get()) > 0; }));
  // ... and 8 more fill the queue.
  for (int i = 0; i < 8; ++i) send_big();
  ASSERT_TRUE(zendrik::test::eventually(
      [&] { return engine.connection->sender().queued() == kWriterQueueFrames; }));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(text_of(engine.connection->request(json::object{{"command", "List"}})),
            "Kernel writer is unavailable or busy; command was not queued");
  EXPECT_LT(std::chrono::steady_clock::now() - start, test::scaled(std::chrono::seconds(2)))
      << "at once";
  // The engine goes away: the writer fails with EPIPE (not SIGPIPE), every
  // waiter learns the engine is gone.
  engine.engine_in.reset();
  engine.engine_out.reset();
  for (auto& w : waiting) EXPECT_EQ(text_of(w.get()), "Kernel disconnected; saved state retained");
  EXPECT_EQ(text_of(engine.connection->request(json::object{{"command", "List"}})),
            "Kernel writer is unavailable or busy; command was not queued");
}

TEST(KernelTransport, FramesKeepTheirOrderAndStayWholeWhoeverWritesThem) {
  // Four threads send frames of mixed sizes (some larger than the pipe)
  // while the engine reads slowly at first: senders write some frames
  // themselves, the writer thread the rest; every frame arrives whole, each
  // thread's in the order it sent them.
  std::signal(SIGPIPE, SIG_IGN);
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  UniqueFd engine_in(pipe_ends[0]);
  std::optional<WriterSender> sender(start_writer(UniqueFd(pipe_ends[1])));
  constexpr int kThreads = 4;
  constexpr int kFrames = 40;
  const auto frame_of = [](int thread, int n) {
    const std::size_t size = n % 7 == 0 ? kEnginePipeBytes + 200'000 : n % 3 == 0 ? 70'000 : 10;
    return std::to_string(thread) + ":" + std::to_string(n) + ":" + std::string(size, 'x') + "\n";
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t, copy = *sender] {
      for (int n = 0; n < kFrames; ++n) EXPECT_TRUE(copy.send(frame_of(t, n)));
    });
  FrameReader reader(engine_in.get());
  int next[kThreads] = {};
  for (int i = 0; i < kThreads * kFrames; ++i) {
    auto line = reader.read_frame();
    ASSERT_TRUE(line) << line.error();
    const int thread = std::stoi(*line);
    ASSERT_TRUE(thread >= 0 && thread < kThreads);
    const int n = next[thread]++;
    std::string expected = frame_of(thread, n);
    expected.pop_back();
    ASSERT_TRUE(*line == expected) << "thread " << thread << " frame " << n;
  }
  for (auto& t : threads) t.join();
  // The storage of a large frame is lent out once, then none is left.
  EXPECT_GE(sender->take_buffer().capacity(), 64u * 1024);
  EXPECT_EQ(sender->take_buffer().capacity(), std::string().capacity());
  sender.reset();
  EXPECT_FALSE(reader.read_frame());  // the writer closed the pipe
}

}  // namespace
}  // namespace zendrik::agent_kernel

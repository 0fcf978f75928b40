// Cutting the engine's output into lines, through real pipes.
#include "agent_kernel/frame_reader.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "agent_kernel/frames.h"
#include "platform/unique_fd.h"

namespace zendrik::agent_kernel {
namespace {

using platform::UniqueFd;

struct Pipe {
  // Both ends are owned, so a test can close the write end early to signal the end of the stream,
  // and the rest closes with the Pipe.
  UniqueFd read_end, write_end;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
  }
};

void write_all(int fd, std::string_view bytes) {
  // A write to a pipe may take fewer bytes than offered, so the loop drops what was written and
  // goes on with the rest.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    ASSERT_GT(n, 0);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads every frame until the first error; the error comes last.
std::vector<std::string> read_all_frames(FrameReader& reader) {
  std::vector<std::string> out;
  // Only an error ends this loop, so the write end must be closed at some point or the call never
  // returns.
  for (;;) {
    auto frame = reader.read_frame();
    if (!frame) {
      out.push_back("error: " + frame.error());
      return out;
    }
    out.push_back(*frame);
  }
}

TEST(KernelFrameReader, PipeTable) {
  const struct {
    const char* name;
    std::vector<std::string> writes;  // each a separate write, with a pause
    std::vector<std::string> expected;
  } cases[] = {
      {"two frames in one read",
       {"{\"a\":1}\n{\"b\":2}\n"},
       {"{\"a\":1}", "{\"b\":2}", "error: Kernel disconnected"}},
      {"split frame", {"{\"a\"", ":1", "}\n"}, {"{\"a\":1}", "error: Kernel disconnected"}},
      {"CRLF kept", {"x\r\n"}, {"x\r", "error: Kernel disconnected"}},
      {"empty line", {"\n"}, {"", "error: Kernel disconnected"}},
      {"EOF mid-line", {"done\npartial"}, {"done", "error: Kernel disconnected"}},
  };
  for (const auto& c : cases) {
    Pipe pipe;
    std::thread writer([&] {
      for (const auto& w : c.writes) {
        write_all(pipe.write_end.get(), w);
        // The pause gives the reader time to take each piece in a read of its own, which is what
        // the split frame needs.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      // Ends the stream, and with it the reader's loop. In the last case the text after the final
      // line feed is dropped and not returned as a frame.
      pipe.write_end.reset();
    });
    FrameReader reader(pipe.read_end.get());
    EXPECT_EQ(read_all_frames(reader), c.expected) << c.name;
    writer.join();
  }
}

TEST(KernelFrameReader, EightMebibytesPassAndOneByteMoreFailsWithoutALineFeed) {
  {
    Pipe pipe;
    const std::string line(kMaxFrameBytes, 'a');
    // A line this long does not fit in the pipe's buffer, so the write blocks until the reader
    // drains it and needs its own thread. The line feed does not count towards the limit.
    std::thread writer([&] { write_all(pipe.write_end.get(), line + "\n"); });
    FrameReader reader(pipe.read_end.get());
    auto frame = reader.read_frame();
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ(frame->size(), kMaxFrameBytes);
    writer.join();
  }
  {
    Pipe pipe;
    // The writer keeps the pipe open: the refusal must come before any
    // line feed or end of stream.
    std::promise<void> done;
    std::thread writer([&] {
      write_all(pipe.write_end.get(), std::string(kMaxFrameBytes + 1, 'a'));
      done.get_future().wait();
    });
    FrameReader reader(pipe.read_end.get());
    auto frame = reader.read_frame();
    // The writer waits for this before it ends, so without it the join below would hang.
    done.set_value();
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error(), "Kernel response exceeds 8 MiB");
    writer.join();
  }
}

// The handler does nothing but must exist: by default SIGUSR1 would end the process, and an
// ignored signal would not interrupt the read.
void on_signal(int) {}

TEST(KernelFrameReader, SignalBurstWithoutRestartDoesNotEndTheRead) {
  struct sigaction action {};
  action.sa_handler = on_signal;
  action.sa_flags = 0;  // no SA_RESTART: read() fails with EINTR
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  Pipe pipe;
  // Hands the reader's thread id to the test, since the signals must reach that thread and not
  // just the process.
  std::promise<pthread_t> who;
  auto result = std::async(std::launch::async, [&] {
    who.set_value(::pthread_self());
    FrameReader reader(pipe.read_end.get());
    return read_all_frames(reader);
  });
  const pthread_t reader_thread = who.get_future().get();
  // The pipe is empty and open during the burst, so the reader stays in its read. 200 signals at
  // least 200 microseconds apart cover 40 milliseconds or more.
  for (int i = 0; i < 200; ++i) {
    ::pthread_kill(reader_thread, SIGUSR1);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // Written after the burst, so the frame arrives only if the reader took up its read again after
  // each interruption.
  write_all(pipe.write_end.get(), "{\"alive\":true}\n");
  pipe.write_end.reset();
  // Waits for the reader to finish before the old signal action is put back.
  EXPECT_EQ(result.get(),
            (std::vector<std::string>{"{\"alive\":true}", "error: Kernel disconnected"}));
  ::sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace
}  // namespace zendrik::agent_kernel

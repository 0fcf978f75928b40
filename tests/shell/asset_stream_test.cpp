// The app:// body stream, read the way WebKit reads a scheme response: 8 KiB
// asynchronous reads, each started from the previous one's callback, on
// the thread's main context. Every size arrives whole and identical in
// pieces small enough for WebKit's inline messages, the callbacks never
// nest deeper than one turn's share of reads, and a cancelled read fails as
// a cancellation.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

#include "shell/asset_stream.h"

namespace zendrik::shell {
namespace {

constexpr std::size_t kReadSize = 8192;

std::string pattern_of(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return out;
}

// Reads `stream` to its end, or to its first error, as WebKit does.
struct ChainedReader {
  GMainLoop* loop = nullptr;
  GCancellable* cancellable = nullptr;
  std::array<char, kReadSize> buffer{};
  std::string received;
  GError* error = nullptr;
  bool finished = false;
  int depth = 0;
  int deepest = 0;
  int reads = 0;
  gssize largest = 0;
  int cancel_after = -1;     // cancel once this many reads have been answered,
  bool cancel_first = true;  // before asking for the next read, or just after

  void start(GInputStream* stream) {
    g_input_stream_read_async(stream, buffer.data(), buffer.size(), G_PRIORITY_DEFAULT, cancellable,
                              on_read, this);
  }

  static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<ChainedReader*>(data);
    auto* stream = G_INPUT_STREAM(source);
    ++self->depth;
    self->deepest = std::max(self->deepest, self->depth);
    const gssize n = g_input_stream_read_finish(stream, result, &self->error);
    self->largest = std::max(self->largest, n);
    if (n > 0) {
      self->received.append(self->buffer.data(), static_cast<std::size_t>(n));
      const bool cancel = ++self->reads == self->cancel_after;
      if (cancel && self->cancel_first) g_cancellable_cancel(self->cancellable);
      self->start(stream);
      if (cancel && !self->cancel_first) g_cancellable_cancel(self->cancellable);
    } else {
      self->finished = true;
      g_main_loop_quit(self->loop);
    }
    --self->depth;
  }
};

// A fresh main context of this thread's own, as the shell's main loop is.
class AssetStream : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
  }
  void TearDown() override {
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  // Reads the stream over `bytes` through `reader` until it finishes.
  void read_all(const std::string& bytes, ChainedReader& reader) {
    GBytes* body = g_bytes_new(bytes.data(), bytes.size());
    GInputStream* stream = asset_stream_new(body);
    g_bytes_unref(body);
    reader.loop = loop_;
    reader.start(stream);
    if (!reader.finished) g_main_loop_run(loop_);
    g_object_unref(stream);
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
};

TEST_F(AssetStream, EverySizeArrivesWholeAndIdentical) {
  const std::array<std::size_t, 7> sizes{0,
                                         1,
                                         kReadSize - 1,
                                         kReadSize,
                                         kReadSize + 1,
                                         kReadSize * kAssetReadsPerTurn + 5,
                                         3 * 1024 * 1024 + 777};
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string bytes = pattern_of(size);
    ChainedReader reader;
    read_all(bytes, reader);
    ASSERT_TRUE(reader.finished);
    EXPECT_EQ(reader.error, nullptr);
    EXPECT_EQ(reader.received.size(), bytes.size());
    EXPECT_TRUE(reader.received == bytes);
    EXPECT_LE(reader.largest, static_cast<gssize>(kAssetReadBytes));
    // The callbacks nest at most one turn's share deep, however long the body.
    EXPECT_LE(reader.deepest, kAssetReadsPerTurn + 1);
  }
}

TEST_F(AssetStream, ACancelledReadFailsAsACancellation) {
  // Cancelled before the next read is asked for, and after the read that
  // waits for the next turn was asked for but not yet answered.
  struct Case {
    int cancel_after;
    bool cancel_first;
  };
  for (const Case c : {Case{3, true}, Case{kAssetReadsPerTurn, false}}) {
    SCOPED_TRACE(c.cancel_after);
    ChainedReader reader;
    reader.cancellable = g_cancellable_new();
    reader.cancel_after = c.cancel_after;
    reader.cancel_first = c.cancel_first;
    const std::string bytes = pattern_of(kReadSize * (kAssetReadsPerTurn * 2 + 1));
    read_all(bytes, reader);
    ASSERT_TRUE(reader.finished);
    ASSERT_NE(reader.error, nullptr);
    EXPECT_TRUE(g_error_matches(reader.error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
    EXPECT_EQ(reader.reads, c.cancel_after);
    EXPECT_TRUE(bytes.starts_with(reader.received));
    g_error_free(reader.error);
    g_object_unref(reader.cancellable);
  }
}

TEST_F(AssetStream, SynchronousReadsGiveTheSameBytes) {
  const std::string bytes = pattern_of(100'000);
  GBytes* body = g_bytes_new(bytes.data(), bytes.size());
  GInputStream* stream = asset_stream_new(body);
  g_bytes_unref(body);
  std::string out(bytes.size() + 10, '\0');
  gsize read = 0;
  ASSERT_TRUE(g_input_stream_read_all(stream, out.data(), out.size(), &read, nullptr, nullptr));
  out.resize(read);
  EXPECT_TRUE(out == bytes);
  EXPECT_TRUE(g_input_stream_close(stream, nullptr, nullptr));
  g_object_unref(stream);
}

}  // namespace
}  // namespace zendrik::shell

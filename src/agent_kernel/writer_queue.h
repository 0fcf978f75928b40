// The only path to the engine's standard input: a bounded queue of complete
// frames (line feed included), drained by one writer thread, so frames never
// interleave. Host requests and the shutdown frame are offered without
// waiting; native replies wait for room. A frame that finds nothing queued
// and nothing being written is written by its sender right away, as far as
// the pipe takes it without waiting, and the writer thread finishes it: the
// common case costs no hand-off between threads.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/unique_fd.h"

namespace zendrik::agent_kernel {

inline constexpr std::size_t kWriterQueueFrames = 8;
// The capacity start_writer asks for when the engine's input is a pipe.
inline constexpr int kEnginePipeBytes = 1 << 20;

namespace detail {
struct WriterState;
}

// A sending end of the queue. Copies are cheap; the writer thread ends once
// every sending end is gone (after writing what was queued) or a write fails.
class WriterSender {
 public:
  WriterSender(const WriterSender& other);
  WriterSender& operator=(const WriterSender& other);
  WriterSender(WriterSender&& other) noexcept;
  WriterSender& operator=(WriterSender&& other) noexcept;
  ~WriterSender();

  // Queues the frame unless the queue already holds 8 frames or the writer
  // has ended.
  bool offer(std::string frame) const;
  // Waits for room; false once the writer has ended.
  bool send(std::string frame) const;
  // Frames waiting in the queue (not counting one being written).
  std::size_t queued() const;
  // The storage of a large frame already written (cleared), or an empty
  // string: a frame built in it needs no fresh memory.
  std::string take_buffer() const;
  // Drops this sending end now.
  void reset();

 private:
  friend WriterSender start_writer(platform::UniqueFd input, std::size_t capacity);
  explicit WriterSender(std::shared_ptr<detail::WriterState> state);
  std::shared_ptr<detail::WriterState> state_;
};

// Starts the writer thread over `input` (owned; closed when the thread ends)
// and returns the first sending end.
WriterSender start_writer(platform::UniqueFd input, std::size_t capacity = kWriterQueueFrames);

}  // namespace zendrik::agent_kernel

#include "agent_kernel/writer_queue.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace zendrik::agent_kernel {

namespace detail {

struct WriterState {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> frames;
  std::size_t capacity = kWriterQueueFrames;
  std::size_t senders = 0;
  bool ended = false;  // the writer has stopped writing
  int fd = -1;         // the engine's input; the writer thread owns and closes it
  // Someone writes to `fd` now: the writer thread, or a sender that found
  // nothing queued and wrote its frame itself. Only one writes at a time.
  bool writing = false;
  // The rest of a frame a sender began and could not finish without
  // waiting: the writer thread writes it before any queued frame.
  std::string rest;
  std::size_t rest_done = 0;
  bool has_rest = false;
  // The storage of the last large frame written, lent to the next one.
  std::string spare;
};

}  // namespace detail

namespace {

using detail::WriterState;

// Frames at least this large leave their storage behind for the next one.
constexpr std::size_t kSpareMinBytes = 64 * 1024;

enum class Wrote { all, blocked, failed };

// Writes from frame[done] on until it is all written or the descriptor
// (non-blocking) is full; `done` follows. SIGPIPE is ignored by the
// process, so a dead engine gives EPIPE here.
Wrote write_some(int fd, const std::string& frame, std::size_t& done) {
  while (done < frame.size()) {
    const ssize_t n = ::write(fd, frame.data() + done, frame.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return Wrote::blocked;
      return Wrote::failed;
    }
    done += static_cast<std::size_t>(n);
  }
  return Wrote::all;
}

// Writes the whole frame, waiting for room; false on any error other than
// an interruption.
bool write_all(int fd, const std::string& frame, std::size_t done) {
  for (;;) {
    switch (write_some(fd, frame, done)) {
      case Wrote::all: return true;
      case Wrote::failed: return false;
      case Wrote::blocked: break;
    }
    pollfd room{fd, POLLOUT, 0};
    if (::poll(&room, 1, -1) < 0 && errno != EINTR) return false;
  }
}

// Called with the mutex held after a frame was written: keeps its storage
// when it is larger than the one kept.
void keep_storage(WriterState& state, std::string& frame) {
  if (frame.capacity() >= kSpareMinBytes && frame.capacity() > state.spare.capacity()) {
    frame.clear();
    state.spare.swap(frame);
  }
}

// Called with the mutex held: the writer stops for good.
void end_writer(WriterState& state) {
  state.ended = true;
  state.frames.clear();
  state.rest = std::string();
  state.has_rest = false;
  state.spare = std::string();
  state.changed.notify_all();
}

void run_writer(std::shared_ptr<WriterState> state, platform::UniqueFd input) {
  for (;;) {
    std::string frame;
    std::size_t done = 0;
    {
      std::unique_lock lock(state->mutex);
      state->changed.wait(lock, [&] {
        return state->ended || (!state->writing &&
                                (state->has_rest || !state->frames.empty() || state->senders == 0));
      });
      if (state->ended) break;
      if (state->has_rest) {
        frame = std::move(state->rest);
        done = state->rest_done;
        state->has_rest = false;
      } else if (!state->frames.empty()) {
        frame = std::move(state->frames.front());
        state->frames.pop_front();
      } else {
        break;  // every sender is gone and everything is written
      }
      state->writing = true;
      state->changed.notify_all();
    }
    const bool written = write_all(input.get(), frame, done);
    std::lock_guard lock(state->mutex);
    state->writing = false;
    if (!written) break;
    keep_storage(*state, frame);
    state->changed.notify_all();
  }
  {
    std::lock_guard lock(state->mutex);
    end_writer(*state);
  }
  input.reset();
}

// Called with the lock held, once there is room: queues the frame, or,
// when nothing is queued or being written, writes it on this thread (no
// wake-up of the writer thread on the way) as far as the pipe takes it
// without waiting; the writer thread finishes what is left.
bool enqueue(WriterState& state, std::unique_lock<std::mutex>& lock, std::string frame) {
  if (state.writing || state.has_rest || !state.frames.empty()) {
    state.frames.push_back(std::move(frame));
    state.changed.notify_all();
    return true;
  }
  state.writing = true;
  lock.unlock();
  std::size_t done = 0;
  const Wrote wrote = write_some(state.fd, frame, done);
  lock.lock();
  state.writing = false;
  switch (wrote) {
    case Wrote::all: keep_storage(state, frame); break;
    case Wrote::blocked:
      state.rest = std::move(frame);
      state.rest_done = done;
      state.has_rest = true;
      break;
    case Wrote::failed: end_writer(state); return true;  // taken; the writer has ended
  }
  // The writer thread sleeps until there is something for it: the rest of
  // this frame, or frames queued meanwhile. Otherwise nobody is woken.
  if (state.has_rest || !state.frames.empty()) state.changed.notify_all();
  return true;
}

}  // namespace

WriterSender::WriterSender(std::shared_ptr<WriterState> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

WriterSender::WriterSender(const WriterSender& other) : WriterSender(other.state_) {}

WriterSender& WriterSender::operator=(const WriterSender& other) {
  if (this != &other) {
    WriterSender copy(other);
    *this = std::move(copy);
  }
  return *this;
}

WriterSender::WriterSender(WriterSender&& other) noexcept : state_(std::move(other.state_)) {}

WriterSender& WriterSender::operator=(WriterSender&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
  }
  return *this;
}

WriterSender::~WriterSender() {
  reset();
}

void WriterSender::reset() {
  if (!state_) return;
  auto state = std::move(state_);
  std::lock_guard lock(state->mutex);
  if (--state->senders == 0) state->changed.notify_all();
}

bool WriterSender::offer(std::string frame) const {
  if (!state_) return false;
  std::unique_lock lock(state_->mutex);
  if (state_->ended || state_->frames.size() >= state_->capacity) return false;
  return enqueue(*state_, lock, std::move(frame));
}

bool WriterSender::send(std::string frame) const {
  if (!state_) return false;
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock,
                       [&] { return state_->ended || state_->frames.size() < state_->capacity; });
  if (state_->ended) return false;
  return enqueue(*state_, lock, std::move(frame));
}

std::size_t WriterSender::queued() const {
  if (!state_) return 0;
  std::lock_guard lock(state_->mutex);
  return state_->frames.size();
}

std::string WriterSender::take_buffer() const {
  if (!state_) return {};
  std::lock_guard lock(state_->mutex);
  return std::exchange(state_->spare, std::string());
}

WriterSender start_writer(platform::UniqueFd input, std::size_t capacity) {
  // Senders write without waiting (a full pipe leaves the rest to the
  // writer thread), so the descriptor does not block.
  const int flags = ::fcntl(input.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(input.get(), F_SETFL, flags | O_NONBLOCK);
  // A model stream's frame is up to 5.6 MB: through the default 64 KiB pipe
  // the writer and the engine take turns some 85 times per frame, each turn
  // a wake-up on both sides. 1 MiB (the most an unprivileged process may ask
  // for by default) takes it in a few writes. Refused, the pipe keeps its
  // size and everything works as before, only slower.
  (void)::fcntl(input.get(), F_SETPIPE_SZ, kEnginePipeBytes);
  auto state = std::make_shared<WriterState>();
  state->capacity = capacity;
  state->fd = input.get();
  WriterSender first(state);
  std::thread(run_writer, state, std::move(input)).detach();
  return first;
}

}  // namespace zendrik::agent_kernel

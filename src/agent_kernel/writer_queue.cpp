#include "agent_kernel/writer_queue.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace zendrik::agent_kernel {

namespace detail {

struct WriterState {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> frames;
  std::size_t capacity = kWriterQueueFrames;
  std::size_t senders = 0;
  bool ended = false;  // the writer thread has stopped writing
};

}  // namespace detail

namespace {

using detail::WriterState;

// Writes the whole frame; false on any error other than an interruption.
// SIGPIPE is ignored by the process, so a dead engine gives EPIPE here.
bool write_all(int fd, const std::string& frame) {
  std::size_t done = 0;
  while (done < frame.size()) {
    const ssize_t n = ::write(fd, frame.data() + done, frame.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void run_writer(std::shared_ptr<WriterState> state, platform::UniqueFd input) {
  for (;;) {
    std::string frame;
    {
      std::unique_lock lock(state->mutex);
      state->changed.wait(lock, [&] { return !state->frames.empty() || state->senders == 0; });
      if (state->frames.empty()) break;
      frame = std::move(state->frames.front());
      state->frames.pop_front();
      state->changed.notify_all();
    }
    if (!write_all(input.get(), frame)) break;
  }
  std::lock_guard lock(state->mutex);
  state->ended = true;
  state->frames.clear();
  state->changed.notify_all();
  input.reset();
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
  std::lock_guard lock(state_->mutex);
  if (state_->ended || state_->frames.size() >= state_->capacity) return false;
  state_->frames.push_back(std::move(frame));
  state_->changed.notify_all();
  return true;
}

bool WriterSender::send(std::string frame) const {
  if (!state_) return false;
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock,
                       [&] { return state_->ended || state_->frames.size() < state_->capacity; });
  if (state_->ended) return false;
  state_->frames.push_back(std::move(frame));
  state_->changed.notify_all();
  return true;
}

std::size_t WriterSender::queued() const {
  if (!state_) return 0;
  std::lock_guard lock(state_->mutex);
  return state_->frames.size();
}

WriterSender start_writer(platform::UniqueFd input, std::size_t capacity) {
  auto state = std::make_shared<WriterState>();
  state->capacity = capacity;
  WriterSender first(state);
  std::thread(run_writer, state, std::move(input)).detach();
  return first;
}

}  // namespace zendrik::agent_kernel

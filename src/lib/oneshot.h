// A channel that carries at most one value from one thread to another.
//
// The receiver can tell a value from a sender that gave up: destroying the
// sender without sending closes the channel, and a waiting receiver wakes with
// Closed. A receiver may also wait with a deadline and get TimedOut.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zendrik {

enum class OneshotError { Closed, TimedOut };

namespace detail {

template <class T>
struct OneshotState {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<T> value;
  bool sender_done = false;  // sent or dropped: nothing more will arrive
  // sender_done, readable without the mutex (for a receiver that looks
  // before it sleeps).
  std::atomic<bool> done{false};
  bool receiver_gone = false;
};

}  // namespace detail

template <class T>
class OneshotSender;
template <class T>
class OneshotReceiver;
template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot();

template <class T>
class OneshotSender {
 public:
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotSender() { close(); }

  // Hands the value over. False when the receiver is gone or a value was
  // already sent; the value is then dropped.
  // The receiver is woken once the lock is released, so that it does not
  // wake only to wait for the mutex the sender still holds.
  bool send(T value) {
    if (!state_) return false;
    auto state = std::move(state_);
    bool taken = false;
    {
      std::lock_guard lock(state->mutex);
      state->sender_done = true;
      if (!state->receiver_gone) {
        state->value.emplace(std::move(value));
        taken = true;
      }
      state->done.store(true, std::memory_order_release);
    }
    state->ready.notify_all();
    return taken;
  }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state)
      : state_(std::move(state)) {}

  void close() {
    if (!state_) return;
    auto state = std::move(state_);
    {
      std::lock_guard lock(state->mutex);
      state->sender_done = true;
      state->done.store(true, std::memory_order_release);
    }
    state->ready.notify_all();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      leave();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotReceiver() { leave(); }

  // Whether the sender is done (sent or gone), so that recv() would not
  // wait. Takes no lock: cheap enough to ask in a loop.
  bool ready() const { return state_ && state_->done.load(std::memory_order_acquire); }

  // Waits for the value, or Closed once the sender is gone without one (or
  // the value was already taken).
  [[nodiscard]] std::expected<T, OneshotError> recv() {
    if (!state_) return std::unexpected(OneshotError::Closed);
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return state_->sender_done; });
    return take();
  }

  // As recv, but gives TimedOut when nothing has happened by `deadline`.
  [[nodiscard]] std::expected<T, OneshotError> recv_until(
      std::chrono::steady_clock::time_point deadline) {
    if (!state_) return std::unexpected(OneshotError::Closed);
    std::unique_lock lock(state_->mutex);
    if (!state_->ready.wait_until(lock, deadline, [&] { return state_->sender_done; })) {
      return std::unexpected(OneshotError::TimedOut);
    }
    return take();
  }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state)
      : state_(std::move(state)) {}

  // Called with the mutex held, once the sender is done.
  [[nodiscard]] std::expected<T, OneshotError> take() {
    if (!state_->value) return std::unexpected(OneshotError::Closed);
    T value = std::move(*state_->value);
    state_->value.reset();
    return value;
  }

  void leave() {
    if (!state_) return;
    auto state = std::move(state_);
    std::lock_guard lock(state->mutex);
    state->receiver_gone = true;
    state->value.reset();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace zendrik

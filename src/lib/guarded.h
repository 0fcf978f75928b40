// A value and the mutex that guards it, in one object, so the value cannot be
// reached without the lock.
//
// An exception that escapes while the lock is held may leave the value half
// changed. Rather than let later users read that, the lock is then poisoned
// for good: every later `with` or `lock` returns `Poisoned` and never touches
// the value. Callers pick one of three readings of that outcome:
//
//   read as empty     auto names = sessions.with_or(list_names, std::vector<std::string>{});
//   skip              if (!kernel.with(stop_all)) return;   // nothing to do without it
//   replace the text  auto r = supervisor.with(status);
//                     if (!r) return std::unexpected(std::string("Kernel supervisor unavailable"));
//
// or pass the standard text on: std::unexpected(std::string(r.error().text())).
//
// Locking a Guarded again on the thread that holds it would deadlock; debug
// builds abort with a message instead.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <expected>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

namespace zendrik {

inline constexpr std::string_view kPoisonedText = "poisoned lock: another task failed inside";

// The outcome of using a poisoned Guarded.
struct Poisoned {
  std::string_view text() const { return kPoisonedText; }
};

template <class T>
class Guarded {
 public:
  // Scoped access: holds the lock until destroyed. If an exception is
  // unwinding through its destruction (one that was not yet in flight when
  // it was made), the Guarded is poisoned.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
      owner_->release();
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Guard(Guarded* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}

    Guarded* owner_;
    int exceptions_;
  };

  template <class... Args>
  requires std::constructible_from<T, Args...>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Takes the lock, or gives Poisoned (after waiting for the lock, so a
  // writer that is failing right now is seen).
  [[nodiscard]] std::expected<Guard, Poisoned> lock() {
    acquire();
    if (poisoned_.load()) {
      release();
      return std::unexpected(Poisoned{});
    }
    return Guard(this);
  }

  // Runs fn(value) under the lock and gives its result (copied out: a
  // reference must not outlive the lock). An exception from fn poisons the
  // lock and propagates to this caller.
  template <class F>
  [[nodiscard]] auto with(F&& fn)
      -> std::expected<std::remove_cvref_t<std::invoke_result_t<F&, T&>>, Poisoned> {
    using R = std::remove_cvref_t<std::invoke_result_t<F&, T&>>;
    auto guard = lock();
    if (!guard) return std::unexpected(guard.error());
    if constexpr (std::is_void_v<R>) {
      std::invoke(fn, **guard);
      return {};
    } else {
      return std::expected<R, Poisoned>(std::in_place, std::invoke(fn, **guard));
    }
  }

  // fn's result, or `fallback` when the lock is poisoned.
  template <class F, class Fallback>
  auto with_or(F&& fn, Fallback&& fallback) -> std::remove_cvref_t<std::invoke_result_t<F&, T&>> {
    using R = std::remove_cvref_t<std::invoke_result_t<F&, T&>>;
    static_assert(!std::is_void_v<R>, "with_or needs a result; use with() to skip");
    auto result = with(fn);
    if (result) return std::move(*result);
    return R(std::forward<Fallback>(fallback));
  }

  bool poisoned() const { return poisoned_.load(); }

 private:
  void acquire() {
#ifndef NDEBUG
    if (owner_thread_.load() == std::this_thread::get_id()) {
      std::fputs("Guarded: locked again on the thread that already holds it (would deadlock)\n",
                 stderr);
      std::abort();
    }
#endif
    mutex_.lock();
    owner_thread_.store(std::this_thread::get_id());
  }

  void release() {
    owner_thread_.store(std::thread::id{});
    mutex_.unlock();
  }

  std::mutex mutex_;
  // Who holds mutex_, for the debug re-lock check. Kept in every build so the
  // layout does not depend on NDEBUG.
  std::atomic<std::thread::id> owner_thread_{};
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace zendrik

// A window and host that behave like a simple window manager: the outer
// size is the content plus a frame, sizes are kept in physical pixels, and
// delayed work waits in a queue until the test lets time pass.
#pragma once

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "window/window_host.h"

namespace zendrik::test {

using namespace zendrik::window;

// Lets window code run without a display or real time. The window's getters answer from plain
// fields that a test can set directly, and its operations log themselves and update those fields
// where they model an effect; both kinds can be told to fail. The host hands out that one window
// by label, runs main-thread work at once, and keeps delayed work against a simulated clock that
// moves only when a test advances it.
class FakeWindow final : public Window {
 public:
  std::string name = "main";
  double scale = 1.0;
  double content_w = 620, content_h = 520;  // logical
  double x = 100, y = 100;                  // logical, outer
  double frame_w = 0, frame_h = 0;          // logical, added by the frame
  bool maximized = false, fullscreen = false, visible = true, focused = false;
  bool resizable = true;
  // Answers both the current and the primary monitor query; nullopt plays a desktop with no
  // monitor.
  std::optional<Monitor> monitor =
      Monitor{std::nullopt, {1920, 1080}, {0, 0}, {0, 40, 1920, 1040}, 1};
  // For operations this is the first word of the log entry, not the method name: "size" fails
  // set_size, "physical" fails set_physical_position, and "fixed" fails only set_resizable(false).
  std::string fail;  // the operation that fails, with the text "<op> failed"
  std::vector<std::string> log;

  const std::string& label() const override { return name; }

  Result<bool> is_maximized() override { return q("is_maximized", maximized); }
  Result<bool> is_fullscreen() override { return q("is_fullscreen", fullscreen); }
  Result<bool> is_visible() override { return q("is_visible", visible); }
  Result<bool> is_focused() override { return q("is_focused", focused); }
  Result<double> scale_factor() override { return q("scale_factor", scale); }
  Result<PhysicalSize> outer_size() override {
    // The frame is added before scaling: content 620 plus frame 10 at scale 1.5 gives 945.
    return q("outer_size", PhysicalSize{phys(content_w + frame_w), phys(content_h + frame_h)});
  }
  Result<PhysicalPosition> outer_position() override {
    // A negative coordinate wraps in phys's unsigned result, and the cast back to signed restores
    // it.
    return q("outer_position", PhysicalPosition{static_cast<std::int32_t>(phys(x)),
                                                static_cast<std::int32_t>(phys(y))});
  }
  Result<std::optional<Monitor>> current_monitor() override {
    return q("current_monitor", monitor);
  }
  Result<std::optional<Monitor>> primary_monitor() override {
    return q("primary_monitor", monitor);
  }

  VoidResult set_resizable(bool on) override {
    return act(on ? "resizable" : "fixed", [&] { resizable = on; });
  }
  VoidResult set_maximizable(bool on) override {
    return act(on ? "maximizable" : "unmaximizable", [] {});
  }
  VoidResult set_min_size(double w, double h) override {
    return act("min " + size_text(w, h), [] {});
  }
  VoidResult set_size(double w, double h) override {
    return act("size " + size_text(w, h), [&] {
      content_w = w;
      content_h = h;
    });
  }
  VoidResult set_position(double px, double py) override {
    return act("position " + size_text(px, py), [&] {
      x = px;
      y = py;
    });
  }
  VoidResult set_physical_position(std::int32_t px, std::int32_t py) override {
    return act("physical position " + size_text(px, py), [&] {
      // Stored as logical again: 300 at scale 1.5 becomes 200, which outer_position reports as
      // 300.
      x = px / scale;
      y = py / scale;
    });
  }
  VoidResult center() override {
    return act("center", [] {});
  }
  VoidResult minimize() override {
    return act("minimize", [] {});
  }
  VoidResult unminimize() override {
    return act("unminimize", [] {});
  }
  VoidResult maximize() override {
    return act("maximize", [&] { maximized = true; });
  }
  VoidResult unmaximize() override {
    return act("unmaximize", [&] { maximized = false; });
  }
  VoidResult leave_fullscreen() override {
    // Only logged; the fullscreen field keeps its value, so a test sets it to play the change.
    return act("leave_fullscreen", [] {});
  }
  VoidResult show() override {
    return act("show", [&] { visible = true; });
  }
  VoidResult hide() override {
    return act("hide", [&] { visible = false; });
  }
  VoidResult focus() override {
    return act("focus", [&] { focused = true; });
  }
  VoidResult close() override {
    return act("close", [] {});
  }
  VoidResult start_dragging() override {
    return act("start_dragging", [] {});
  }

  static std::string size_text(double w, double h) {
    return std::to_string(std::lround(w)) + "x" + std::to_string(std::lround(h));
  }

 private:
  std::uint32_t phys(double logical) const {
    return static_cast<std::uint32_t>(std::lround(logical * scale));
  }
  template <class T>
  Result<T> q(const std::string& op, T value) {
    if (fail == op) return std::unexpected(op + " failed");
    return value;
  }
  template <class F>
  VoidResult act(const std::string& entry, F fn) {
    // An entry without a space is its own operation name, because substr then takes the whole
    // string.
    const std::string op = entry.substr(0, entry.find(' '));
    // Checked before logging and before fn, so a failed operation leaves neither a log entry nor a
    // changed field.
    if (fail == op) return std::unexpected(op + " failed");
    log.push_back(entry);
    fn();
    return {};
  }
};

class FakeHost final : public WindowHost {
 public:
  explicit FakeHost(FakeWindow& w) : window_(w) {}

  std::shared_ptr<Window> find(const std::string& label) override {
    if (label != window_.name) return nullptr;
    // The empty deleter makes this a borrowed pointer: the test owns the window and must keep it
    // alive while any copy is in use.
    return std::shared_ptr<Window>(&window_, [](Window*) {});
  }
  void after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    timers_.push_back({now_ + delay, seq_++, std::move(fn)});
  }
  // Runs inside the caller, so the work is finished when on_main returns.
  void on_main(std::function<void()> fn) override { fn(); }

  // Lets `span` pass, running every timer that falls due, in time order.
  void advance(std::chrono::milliseconds span) {
    const auto end = now_ + span;
    for (;;) {
      // Searched afresh on each pass because a timer may add others. With advance(100), a timer at
      // 30 that asks for 50 more gets its follow-up run at 80 in the same call. Equal times run in
      // the order they were added.
      auto due = std::min_element(timers_.begin(), timers_.end(), [](auto& a, auto& b) {
        return a.at != b.at ? a.at < b.at : a.seq < b.seq;
      });
      if (due == timers_.end() || due->at > end) break;
      // Moved out and erased before it runs, since its function may call after, and growing the
      // vector would invalidate the iterator.
      auto timer = std::move(*due);
      timers_.erase(due);
      // The clock stands at the timer's own due time while it runs, so delays it requests count
      // from there and not from the end of the span.
      now_ = timer.at;
      timer.fn();
    }
    now_ = end;
  }
  std::size_t pending() const { return timers_.size(); }

 private:
  struct Timer {
    std::chrono::milliseconds at;
    // Grows with each call to after and serves only to break ties between equal due times.
    int seq;
    std::function<void()> fn;
  };
  FakeWindow& window_;
  std::vector<Timer> timers_;
  std::chrono::milliseconds now_{0};
  int seq_ = 0;
};

}  // namespace zendrik::test

// The window operations the window commands need, free of any toolkit. The
// shell implements them (on the main thread, with its own error texts);
// tests fake them. Sizes and positions are logical pixels unless a name
// says physical.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zendrik::window {

template <class T>
using Result = std::expected<T, std::string>;
using VoidResult = std::expected<void, std::string>;

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct WorkArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A monitor as the shell reports it: physical pixels, and the factor from
// logical to physical.
struct Monitor {
  std::optional<std::string> name;
  PhysicalSize size;
  PhysicalPosition position;
  WorkArea work_area;
  double scale_factor = 1.0;
};

// One window. Every call is made on the main thread; a call on a window that
// no longer exists fails with the shell's text.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;

  [[nodiscard]] virtual Result<bool> is_maximized() = 0;
  [[nodiscard]] virtual Result<bool> is_fullscreen() = 0;
  [[nodiscard]] virtual Result<bool> is_visible() = 0;
  [[nodiscard]] virtual Result<bool> is_focused() = 0;
  [[nodiscard]] virtual Result<double> scale_factor() = 0;
  // Frame included.
  [[nodiscard]] virtual Result<PhysicalSize> outer_size() = 0;
  [[nodiscard]] virtual Result<PhysicalPosition> outer_position() = 0;
  [[nodiscard]] virtual Result<std::optional<Monitor>> current_monitor() = 0;
  [[nodiscard]] virtual Result<std::optional<Monitor>> primary_monitor() = 0;

  [[nodiscard]] virtual VoidResult set_resizable(bool resizable) = 0;
  [[nodiscard]] virtual VoidResult set_maximizable(bool maximizable) = 0;
  [[nodiscard]] virtual VoidResult set_min_size(double width, double height) = 0;
  // Content size.
  [[nodiscard]] virtual VoidResult set_size(double width, double height) = 0;
  [[nodiscard]] virtual VoidResult set_position(double x, double y) = 0;
  [[nodiscard]] virtual VoidResult set_physical_position(std::int32_t x, std::int32_t y) = 0;
  // The shell's own centring, for when no monitor is known.
  [[nodiscard]] virtual VoidResult center() = 0;

  [[nodiscard]] virtual VoidResult minimize() = 0;
  [[nodiscard]] virtual VoidResult unminimize() = 0;
  [[nodiscard]] virtual VoidResult maximize() = 0;
  [[nodiscard]] virtual VoidResult unmaximize() = 0;
  [[nodiscard]] virtual VoidResult leave_fullscreen() = 0;
  [[nodiscard]] virtual VoidResult show() = 0;
  [[nodiscard]] virtual VoidResult hide() = 0;
  [[nodiscard]] virtual VoidResult focus() = 0;
  // A close request, as the window manager's close button makes it.
  [[nodiscard]] virtual VoidResult close() = 0;
  // An interactive move that follows the pointer while its button is held.
  [[nodiscard]] virtual VoidResult start_dragging() = 0;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // The window of that label, or null (main thread).
  virtual std::shared_ptr<Window> find(const std::string& label) = 0;
  // Runs `fn` on the main thread once `delay` has passed.
  virtual void after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  // Runs `fn` on the main thread (queued; callable from any thread).
  virtual void on_main(std::function<void()> fn) = 0;
};

// The host the commands use; the shell installs it before the event loop
// runs. Null until then (the commands then answer that there is no window).
void set_window_host(WindowHost* host);
WindowHost* window_host();

}  // namespace zendrik::window

// Events from the native side to the pages and to native listeners.
//
// emit()/emit_to() may be called from any thread. Native listeners run at
// once on the emitting thread. Web deliveries are queued; the first event of
// a batch asks the main loop (through `schedule`) for one flush(), which
// matches the queued events against the pages' listeners and hands each web
// view one script: a single JSON string literal carrying the whole batch in
// order. Listener tables change only on the main thread (listen, unlisten,
// a page commit), so nothing arrives after unlisten or reload.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zendrik::shell {

// Where a page listens. An event emitted to everyone reaches every listener
// of its name; one emitted to a label reaches the listeners of the web view
// with that label and every listener whose target is that label.
struct ListenTarget {
  std::optional<std::string> label;  // none: "Any"
};

class EventHub {
 public:
  using Schedule = std::function<void()>;
  using Deliver = std::function<void(const std::string& webview_label, const std::string& script)>;
  using NativeListener = std::function<void(std::string_view payload_json)>;

  EventHub(Schedule schedule, Deliver deliver);

  // Any thread. `payload_json` is the payload's JSON text.
  void emit(std::string_view event, std::string payload_json);
  void emit_to(std::string_view target_label, std::string_view event, std::string payload_json);

  std::uint64_t listen_native(std::string_view event, NativeListener fn);
  void unlisten_native(std::uint64_t id);

  // Main thread.
  std::uint64_t listen(const std::string& webview_label, std::string_view event,
                       ListenTarget target, std::uint64_t handler);
  void unlisten(const std::string& webview_label, std::string_view event, std::uint64_t id);
  void clear_view(const std::string& webview_label);
  void flush();

  std::size_t listener_count(const std::string& webview_label) const;

 private:
  struct Queued {
    std::string event;
    std::optional<std::string> target;
    std::string payload_json;
  };
  struct WebListener {
    std::uint64_t id;
    std::string event;
    ListenTarget target;
    std::uint64_t handler;
  };
  struct Native {
    std::uint64_t id;
    std::string event;
    std::shared_ptr<NativeListener> fn;
  };

  void enqueue(Queued item);

  Schedule schedule_;
  Deliver deliver_;
  mutable std::mutex mutex_;
  std::vector<Queued> queue_;
  bool flush_pending_ = false;
  std::map<std::string, std::vector<WebListener>> web_;  // by web-view label
  std::vector<Native> native_;
  std::uint64_t next_id_ = 1;
};

// Event names: letters, digits, "-", "/", ":" and "_" only.
bool is_valid_event_name(std::string_view name);
inline constexpr std::string_view kInvalidEventNameText =
    "only alphanumeric characters, `-`, `/`, `:` and `_` permitted for event names";

// The script that hands one batch (a JSON array text) to a page.
std::string event_batch_script(std::string_view batch_json);

}  // namespace zendrik::shell

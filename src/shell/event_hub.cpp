/*
 * Fans events out to native listeners at once and to web views in batches. Both emit calls end in
 * `enqueue`, which runs the matching native listeners, queues the event and requests a flush if
 * none is pending; `flush` then matches the queue with the web listeners and delivers one script
 * per web view. One mutex guards the queue, the flush flag, both listener tables and the id
 * counter, and is released before any callback is called.
 */
#include "shell/event_hub.h"

#include <algorithm>

#include <fmt/format.h>

#include "shell/js_text.h"

namespace zendrik::shell {

bool is_valid_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

std::string event_batch_script(std::string_view batch_json) {
  // The batch travels as a string literal, not as an object, because the page script runs
  // JSON.parse on `detail`. Doubled braces are fmt's escape for single ones.
  return fmt::format(
      "document.dispatchEvent(new CustomEvent(\"zendrik:shell-events\",{{detail:{}}}));",
      js_string_literal(batch_json));
}

EventHub::EventHub(Schedule schedule, Deliver deliver)
    : schedule_(std::move(schedule)), deliver_(std::move(deliver)) {}

void EventHub::emit(std::string_view event, std::string payload_json) {
  enqueue({std::string(event), std::nullopt, std::move(payload_json)});
}

void EventHub::emit_to(std::string_view target_label, std::string_view event,
                       std::string payload_json) {
  enqueue({std::string(event), std::string(target_label), std::move(payload_json)});
}

void EventHub::enqueue(Queued item) {
  std::vector<std::shared_ptr<NativeListener>> natives;
  bool ask = false;
  {
    std::lock_guard lock(mutex_);
    // Sharing the functions lets them run after the lock is released, so a listener may emit or
    // unlisten without deadlock. One removed in the meantime can still get this event. The target
    // label plays no part here.
    for (const auto& n : native_)
      if (n.event == item.event) natives.push_back(n.fn);
    // Copied, not moved: the native listeners below still read the payload.
    queue_.push_back(item);
    // Three events before a flush call `schedule_` once; the later two find the flag already set.
    ask = !flush_pending_;
    flush_pending_ = true;
  }
  for (const auto& fn : natives) (*fn)(item.payload_json);
  if (ask) schedule_();
}

std::uint64_t EventHub::listen_native(std::string_view event, NativeListener fn) {
  std::lock_guard lock(mutex_);
  const auto id = next_id_++;
  native_.push_back({id, std::string(event), std::make_shared<NativeListener>(std::move(fn))});
  return id;
}

void EventHub::unlisten_native(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(native_, [&](const Native& n) { return n.id == id; });
}

std::uint64_t EventHub::listen(const std::string& webview_label, std::string_view event,
                               ListenTarget target, std::uint64_t handler) {
  std::lock_guard lock(mutex_);
  const auto id = next_id_++;
  web_[webview_label].push_back({id, std::string(event), std::move(target), handler});
  return id;
}

void EventHub::unlisten(const std::string& webview_label, std::string_view event,
                        std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto it = web_.find(webview_label);
  if (it == web_.end()) return;
  // Both id and event name must match, so an id given with another event's name removes nothing.
  std::erase_if(it->second, [&](const WebListener& l) { return l.id == id && l.event == event; });
}

void EventHub::clear_view(const std::string& webview_label) {
  std::lock_guard lock(mutex_);
  web_.erase(webview_label);
}

std::size_t EventHub::listener_count(const std::string& webview_label) const {
  std::lock_guard lock(mutex_);
  const auto it = web_.find(webview_label);
  return it == web_.end() ? 0 : it->second.size();
}

void EventHub::flush() {
  std::map<std::string, std::string> batches;  // label → JSON array text
  {
    std::lock_guard lock(mutex_);
    // Cleared under the same lock that takes the queue, so an event emitted from here on requests
    // a new flush instead of being stranded.
    flush_pending_ = false;
    const auto queue = std::move(queue_);
    queue_.clear();
    for (const auto& item : queue) {
      for (const auto& [label, listeners] : web_) {
        for (const auto& l : listeners) {
          if (l.event != item.event) continue;
          // An event for a label reaches that web view's listeners and the
          // listeners that asked for that label; any other reaches everyone.
          if (item.target && label != *item.target &&
              !(l.target.label && *l.target.label == *item.target))
            continue;
          // The entry is created on the first match, so a web view with no matching listener gets
          // no script. The payload is inserted unquoted and must already be valid JSON.
          auto& batch = batches[label];
          batch += batch.empty() ? "[" : ",";
          batch += fmt::format(R"({{"handler":{},"id":{},"event":{},"payload":{}}})", l.handler,
                               l.id, js_string_literal(item.event), item.payload_json);
        }
      }
    }
  }
  for (auto& [label, batch] : batches) {
    batch += "]";
    deliver_(label, event_batch_script(batch));
  }
}

}  // namespace zendrik::shell

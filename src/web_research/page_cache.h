// The short memory of fetched pages: a long page is handed over window by
// window, and every window after the first is cut from the text stored here
// by the first read, so the windows fit together even when the page changes
// meanwhile. One queue (oldest first) of at most 16 pages and 8 MiB of JSON;
// a page lives 120 s after it was stored.
#pragma once

#include "lib/guarded.h"
#include "lib/monotonic_clock.h"

#include <boost/json/object.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zendrik::web_research {

// Stored pages are shared, never changed: a lookup hands out the page
// itself instead of a copy of megabytes of text.
using SharedPage = std::shared_ptr<const boost::json::object>;

namespace fetch_text {
inline constexpr std::string_view kPageChanged =
    "Страница изменилась после прошлого чтения. Откройте её с offset=0 без прежнего "
    "fingerprint.";
}  // namespace fetch_text

class PageCache {
 public:
  static constexpr std::string_view kStateName = "PageCache";
  static constexpr std::size_t kMaxEntries = 16;
  static constexpr std::size_t kMaxBytes = 8 * 1024 * 1024;
  // An entry whose age reaches this is gone (119.9 s is still fresh).
  static constexpr std::chrono::seconds kLifetime{120};

  struct Entry {
    std::string key;
    std::chrono::steady_clock::time_point stored_at;
    SharedPage value;
    std::size_t size = 0;  // bytes of the value's compact JSON
  };

  explicit PageCache(MonotonicClock clock = std::chrono::steady_clock::now)
      : clock_(std::move(clock)) {}

  // Drops the expired entries, then gives the page stored under `key`.
  // Nothing on a miss or when the lock is poisoned.
  [[nodiscard]] SharedPage get(std::string_view key);

  // Stores the page when its "readable" is true and its JSON is at most
  // kMaxBytes: drops the expired entries and those with the same key, then
  // the oldest until the bounds leave room, and appends it. A poisoned lock
  // stores nothing.
  void put(std::string key, SharedPage page);

  // Held only inside get and put, never across a read.
  Guarded<std::deque<Entry>> entries;

 private:
  MonotonicClock clock_;
};

// Whether the page's "readable" is the boolean true.
[[nodiscard]] bool is_readable_page(const boost::json::object& page);

// One window of a text, in Unicode scalar values.
struct TextWindow {
  std::string_view text;
  std::size_t total_chars = 0;
  bool has_more = false;
  std::size_t next_offset = 0;
};

// The characters from `offset` on, at most `window` of them; an offset past
// the end gives an empty window.
[[nodiscard]] TextWindow text_page(std::string_view text, std::size_t window, std::size_t offset);

// The page as handed out: "text" replaced by the window, and "totalChars",
// "offset", "nextOffset", "truncated" and "cached" set; every other member
// copied as it is. kPageChanged when a fingerprint is given and the page's
// differs from it byte for byte.
[[nodiscard]] std::expected<boost::json::object, std::string> fragment(
    const boost::json::object& page, std::size_t window, std::size_t offset,
    const std::optional<std::string>& fingerprint, bool cached);

}  // namespace zendrik::web_research

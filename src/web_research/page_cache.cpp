/*
 * Keeps readable pages for a short time under one lock and cuts them into windows of text. A page
 * enters through `put`, which makes room by dropping expired, replaced and oldest entries, and
 * comes back through `get` as a shared pointer. `fragment` then checks the fingerprint, has
 * `text_page` cut the window and builds the object handed out, leaving the stored page unchanged.
 * The window and fragment functions touch no shared state, so they need no lock.
 */
#include "web_research/page_cache.h"

#include "lib/json.h"
#include "platform/text.h"

#include <algorithm>
#include <utility>

namespace zendrik::web_research {

namespace json = boost::json;

// A missing member, or one that is not a boolean, counts as not readable.
bool is_readable_page(const json::object& page) {
  const auto* readable = page.if_contains("readable");
  return readable && readable->is_bool() && readable->get_bool();
}

SharedPage PageCache::get(std::string_view key) {
  const auto now = clock_();
  auto found = entries.with([&](std::deque<Entry>& queue) -> SharedPage {
    // An age of 120 s or more is gone: stored at or before now - 120 s.
    std::erase_if(queue, [&](const Entry& entry) { return now - entry.stored_at >= kLifetime; });
    const auto hit =
        std::ranges::find_if(queue, [&](const Entry& entry) { return entry.key == key; });
    // Copies only the pointer while the lock is held. The caller's share keeps the page alive even
    // if the entry is evicted right afterwards.
    return hit == queue.end() ? nullptr : hit->value;
  });
  // `found` is empty when the lock could not be used, and holds a null page on a miss; the caller
  // gets null for both.
  return found ? std::move(*found) : nullptr;
}

void PageCache::put(std::string key, SharedPage page) {
  if (!page || !is_readable_page(*page)) return;
  // Measured before the lock is taken: the page may be megabytes.
  const std::size_t size = to_json(*page).size();
  // This bound also lets the eviction loop below end with room for the page: at worst it empties
  // the queue.
  if (size > kMaxBytes) return;
  const auto now = clock_();
  (void)entries.with([&](std::deque<Entry>& queue) {
    std::erase_if(queue, [&](const Entry& entry) {
      return entry.key == key || now - entry.stored_at >= kLifetime;
    });
    // Summed after the erasure, so only surviving entries count towards the byte limit.
    std::size_t stored = 0;
    for (const auto& entry : queue) stored += entry.size;
    // Drops from the front, the oldest end, until both bounds hold with the new page included.
    // With 7 MiB stored and a 2 MiB page coming, entries go until at most 6 MiB remain.
    while (queue.size() >= kMaxEntries || (!queue.empty() && stored + size > kMaxBytes)) {
      stored -= queue.front().size;
      queue.pop_front();
    }
    // `key` may be moved only here, since the erasure above still compares against it.
    queue.push_back(Entry{std::move(key), now, std::move(page), size});
  });
}

TextWindow text_page(std::string_view text, std::size_t window, std::size_t offset) {
  // One walk: the characters before the offset, then the window, then the
  // rest only to count them.
  const auto before = platform::cut_chars(text, offset);
  // When the cut was not truncated, the text may be shorter than the offset, so the characters
  // really passed are counted.
  const std::size_t skipped = before.truncated ? offset : platform::count_chars(before.prefix);
  const auto rest = text.substr(before.prefix.size());
  const auto cut = platform::cut_chars(rest, window);
  const std::size_t window_chars = cut.truncated ? window : platform::count_chars(cut.prefix);
  const std::size_t after =
      cut.truncated ? platform::count_chars(rest.substr(cut.prefix.size())) : 0;
  // For "abcde", window 2 and offset 1: skipped 1, window 2, after 2, so the total is 5, the end
  // is 3 and more follows. At offset 9 the window is empty, the total is still 5, and the next
  // offset is held down to 5.
  TextWindow result;
  result.text = cut.prefix;
  result.total_chars = skipped + window_chars + after;
  // The end saturates: an offset past the text ends there.
  const std::size_t end = offset > SIZE_MAX - window_chars ? SIZE_MAX : offset + window_chars;
  result.has_more = end < result.total_chars;
  result.next_offset = std::min(result.total_chars, end);
  return result;
}

[[nodiscard]] std::expected<json::object, std::string> fragment(
    const json::object& page, std::size_t window, std::size_t offset,
    const std::optional<std::string>& fingerprint, bool cached) {
  if (fingerprint) {
    const auto* stored = page.if_contains("fingerprint");
    // A page that stores no fingerprint string cannot confirm the caller's, so it counts as
    // changed too.
    if (!stored || !stored->is_string() || stored->get_string() != *fingerprint)
      return std::unexpected(std::string(fetch_text::kPageChanged));
  }
  std::string_view text;
  if (const auto* value = page.if_contains("text"); value && value->is_string())
    text = value->get_string();
  const auto cut = text_page(text, window, offset);

  // Every member but the whole text is copied; the window takes its place.
  json::object out;
  out.reserve(page.size() + 6);
  for (const auto& member : page) {
    if (member.key() == "text")
      out.emplace("text", cut.text);
    else
      out.emplace(member.key(), member.value());
  }
  bool body_truncated = false;
  if (const auto* value = page.if_contains("bodyTruncated"); value && value->is_bool())
    body_truncated = value->get_bool();
  // Set again for a page that had no "text" member, which the loop above would leave without one.
  out["text"] = cut.text;
  out["totalChars"] = cut.total_chars;
  out["offset"] = offset;
  if (cut.has_more)
    out["nextOffset"] = cut.next_offset;
  else
    out["nextOffset"] = nullptr;
  // True whenever the window is not the whole page: the last window of a long page has a null
  // "nextOffset" but still says truncated, because its offset is not zero.
  out["truncated"] = offset != 0 || cut.has_more || body_truncated;
  out["cached"] = cached;
  return out;
}

}  // namespace zendrik::web_research

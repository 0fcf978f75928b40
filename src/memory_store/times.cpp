/*
 * Converts the clock and date texts to milliseconds since the Unix epoch and reads an event's
 * identifier from JSON. A date's first ten bytes are split at the dashes, parse_part turns the
 * pieces into numbers, and calendar arithmetic turns those into a day count. The functions share
 * no state.
 */
#include "memory_store/times.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <string_view>

#include <boost/json/value.hpp>

#include "platform/text.h"

namespace zendrik::memory_store {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;
constexpr std::array<std::int64_t, 12> kDaysBeforeMonth = {0,   31,  59,  90,  120, 151,
                                                           181, 212, 243, 273, 304, 334};

// A decimal integer with an optional leading '+' or '-' and at least one
// digit, that fits 64 bits; nothing else.
std::optional<std::int64_t> parse_part(std::string_view part) {
  bool negative = false;
  if (!part.empty() && (part.front() == '+' || part.front() == '-')) {
    negative = part.front() == '-';
    part.remove_prefix(1);
  }
  if (part.empty() || part.front() == '+' || part.front() == '-') return std::nullopt;
  std::uint64_t magnitude = 0;
  // from_chars stops at the first non-digit without failing, so the end check is what rejects
  // "12T"; ec catches a value beyond 64 bits.
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), magnitude);
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(INT64_MAX);
  if (!negative && magnitude > kMax) return std::nullopt;
  // A negative magnitude may reach 2^63: the unsigned subtraction below wraps without undefined
  // behaviour and yields INT64_MIN.
  if (negative && magnitude > kMax + 1) return std::nullopt;
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

}  // namespace

std::int64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? ms : 0;
}

std::optional<std::int64_t> iso_ms(const boost::json::value* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string_view text = value->get_string();
  // The eleventh byte must not continue a character, or the cut below would split one.
  if (text.size() < 10 || (text.size() > 10 && platform::is_utf8_continuation(text[10])))
    return std::nullopt;
  std::string_view date = text.substr(0, 10);
  std::array<std::int64_t, 3> parts{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto dash = date.find('-');
    // A leading '-' counts as a separator and leaves an empty part, which fails; a leading '+'
    // parses.
    const auto parsed = parse_part(date.substr(0, dash));
    if (!parsed) return std::nullopt;
    parts[i] = *parsed;
    if (dash == std::string_view::npos) {
      if (i + 1 < parts.size()) return std::nullopt;  // a missing part
      break;
    }
    date.remove_prefix(dash + 1);
  }
  const auto [year, raw_month, day] = parts;
  // Keeps the index into kDaysBeforeMonth inside the table.
  const std::int64_t month = std::clamp<std::int64_t>(raw_month, 1, 12);
  // Checked arithmetic: absurd years give nothing rather than overflow.
  std::int64_t days = 0;
  if (__builtin_mul_overflow(year, 365, &days)) return std::nullopt;
  // For 2000-03-01: 730000 + 7 earlier leap days + 1 for its own February + 59 - 719051 + 1 gives
  // day 11017. The constant makes 1970-01-01 day 0.
  const std::int64_t leap_days = (year - 1969) / 4 + ((month > 2 && year % 4 == 0) ? 1 : 0);
  if (__builtin_add_overflow(days, leap_days + kDaysBeforeMonth[month - 1] - 719'051, &days) ||
      __builtin_add_overflow(days, day, &days))
    return std::nullopt;
  std::int64_t ms = 0;
  if (__builtin_mul_overflow(days, kMsPerDay, &ms)) return std::nullopt;
  return ms;
}

// A missing id and an id that is itself empty give the same result, so callers cannot tell them
// apart.
std::string event_id(const boost::json::value& event) {
  if (const auto* object = event.if_object())
    if (const auto* id = object->if_contains("id"); id && id->is_string())
      return std::string(id->get_string());
  return {};
}

}  // namespace zendrik::memory_store

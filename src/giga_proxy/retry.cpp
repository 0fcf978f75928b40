/*
 * Turns a server's suggested delay into seconds and picks each pause from that number or from a
 * fixed schedule. The parser's empty result fits next_wait directly, which then takes the
 * scheduled step.
 */
#include "giga_proxy/retry.h"

#include <algorithm>
#include <limits>

namespace zendrik::giga_proxy {

std::optional<std::uint64_t> retry_after_seconds(std::string_view value) {
  for (char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  }
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t seconds = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // The test comes before the multiplication, so the sum cannot wrap around. Once at the maximum
    // it stays there, yet a later non-digit still rejects the value.
    seconds = seconds > (kMax - digit) / 10 ? kMax : seconds * 10 + digit;
  }
  return seconds;
}

std::chrono::milliseconds RetrySchedule::next_wait(std::optional<std::uint64_t> suggested,
                                                   std::chrono::milliseconds unit) {
  std::uint64_t scheduled =
      kRetryScheduleSeconds.at(std::min(next_, kRetryScheduleSeconds.size() - 1));
  ++next_;
  // Capping first also keeps the cast to a signed number in range.
  std::uint64_t seconds = std::min(suggested.value_or(scheduled), kMaxRetryWaitSeconds);
  return unit * static_cast<std::int64_t>(seconds);
}

}  // namespace zendrik::giga_proxy

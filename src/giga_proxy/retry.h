// The waits after GigaChat answers 429: GigaChat's suggestion when it gives a
// plain number of seconds, else the next step of the schedule 2, 4, 8; never
// more than 20. Three retries at most; none for a caller that keeps its own
// budget (the header "x-zendrik-budgeted" exactly "1").
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zendrik::giga_proxy {

inline constexpr std::array<std::uint64_t, 3> kRetryScheduleSeconds{2, 4, 8};
inline constexpr std::uint64_t kMaxRetryWaitSeconds = 20;

// The seconds of a "retry-after" value: only visible ASCII and tabs,
// trimmed of blanks and tabs, an optional "+", then decimal digits. A date
// or a fraction ("1.5") gives nothing. Values too large to hold read as the
// largest number (the wait is capped anyway).
std::optional<std::uint64_t> retry_after_seconds(std::string_view value);

class RetrySchedule {
 public:
  explicit RetrySchedule(bool budgeted) : next_(budgeted ? kRetryScheduleSeconds.size() : 0) {}

  bool used_up() const { return next_ >= kRetryScheduleSeconds.size(); }

  // The wait before the next attempt (call only when not used up): the
  // suggestion if any, else the schedule's next step, capped at 20 seconds,
  // each second lasting `unit`. The schedule advances either way.
  std::chrono::milliseconds next_wait(std::optional<std::uint64_t> suggested,
                                      std::chrono::milliseconds unit);

 private:
  std::size_t next_;
};

}  // namespace zendrik::giga_proxy

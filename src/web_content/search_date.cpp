// Dates of "after:" and "before:" in the proleptic Gregorian calendar.
#include "web_content/query.h"

#include <fmt/format.h>

#include <chrono>

namespace zendrik::web_content {
namespace {

// Years stay within 1 to 9999, so each date fits the four digits that parse reads and to_string
// writes. The day steps below stop at these bounds.
constexpr std::int32_t kFirstYear = 1;
constexpr std::int32_t kLastYear = 9999;

bool is_leap_year(std::int32_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must already be 1 to 12, because it indexes the table directly. February 2024 gives
// 29, February 1900 gives 28.
std::uint32_t days_in_month(std::int32_t year, std::uint32_t month) {
  constexpr std::uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// The number of an exact count of ASCII digits; nothing for anything else.
std::optional<std::uint32_t> digits(std::string_view text, std::size_t count) {
  if (text.size() != count) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

}  // namespace

[[nodiscard]] std::expected<Date, std::string> Date::parse(std::string_view text) {
  const auto invalid = [&] {
    return std::unexpected(fmt::format("неверная дата «{}»: используйте YYYY-MM-DD", text));
  };
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    // At the last part find returns npos, and npos - start still exceeds what is left, so substr
    // takes the whole rest.
    std::size_t dash = text.find('-', start);
    parts.push_back(text.substr(start, dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (parts.size() > 3) return invalid();
  auto year = digits(parts[0], 4);
  // A missing month or day counts as 1, so "2024-03" means 2024-03-01. A part that is present but
  // empty, as in "2024-", is refused by digits.
  auto month = parts.size() > 1 ? digits(parts[1], 2) : std::optional<std::uint32_t>(1);
  auto day = parts.size() > 2 ? digits(parts[2], 2) : std::optional<std::uint32_t>(1);
  if (!year || !month || !day) return invalid();
  Date date{static_cast<std::int32_t>(*year), *month, *day};
  // The month range is tested before days_in_month reads its table. No upper test of the year is
  // needed: four digits cannot exceed 9999.
  if (date.year < kFirstYear || date.month < 1 || date.month > 12 || date.day < 1 ||
      date.day > days_in_month(date.year, date.month)) {
    return invalid();
  }
  return date;
}

Date Date::today() {
  using namespace std::chrono;
  const auto now = floor<days>(system_clock::now());
  // A clock set before 1970 gives 1970-01-01. The day is counted in UTC, not local time.
  const year_month_day civil{now < sys_days{} ? sys_days{} : now};
  return {static_cast<std::int32_t>(civil.year()), static_cast<unsigned>(civil.month()),
          static_cast<unsigned>(civil.day())};
}

Date Date::day_after() const {
  if (day < days_in_month(year, month)) return {year, month, day + 1};
  if (month < 12) return {year, month + 1, 1};
  if (year < kLastYear) return {year + 1, 1, 1};
  // 9999-12-31 has no following day here and answers itself.
  return *this;
}

Date Date::day_before() const {
  if (day > 1) return {year, month, day - 1};
  // The earlier month's own length is used, so 2024-03-01 goes back to 2024-02-29.
  if (month > 1) return {year, month - 1, days_in_month(year, month - 1)};
  if (year > kFirstYear) return {year - 1, 12, 31};
  return *this;
}

std::string Date::to_string() const {
  return fmt::format("{:04}-{:02}-{:02}", year, month, day);
}

}  // namespace zendrik::web_content

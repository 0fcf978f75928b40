// Dates of the search operators: reading, neighbours, today.
#include "web_content/query.h"

#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

namespace zendrik::web_content {
namespace {

// Checks how a Date is read from text, stepped by one day, ordered and taken from the clock. The
// first two tests loop over tables of cases and compare dates through to_string, naming the
// failing input in the message. The last one changes the process's TZ variable and compares today
// with a UTC date worked out separately.
TEST(SearchDate, ReadsWholeValidDatesOnly) {
  const struct {
    std::string_view text;
    // nullopt marks text that must be refused. A missing month or day becomes 01, so "2024-06"
    // reads as 2024-06-01, while 1900 has no February 29 because a century year is leap just when
    // 400 divides it.
    std::optional<std::string> date;
  } cases[] = {
      {"2024-02-29", "2024-02-29"},    {"2000-02-29", "2000-02-29"}, {"0001-01-01", "0001-01-01"},
      {"9999-12-31", "9999-12-31"},    {"2024", "2024-01-01"},       {"2024-06", "2024-06-01"},
      {"2024-04-30", "2024-04-30"},    {"2023-02-29", std::nullopt}, {"1900-02-29", std::nullopt},
      {"2024-04-31", std::nullopt},    {"2024-13-01", std::nullopt}, {"2024-00-10", std::nullopt},
      {"2024-01-00", std::nullopt},    {"0000-01-01", std::nullopt}, {"2024-1-05", std::nullopt},
      {"2024-01-5", std::nullopt},     {"24-01-05", std::nullopt},   {"12024", std::nullopt},
      {"2024-01-01-01", std::nullopt}, {"2024-", std::nullopt},      {"", std::nullopt},
      {"２０２４", std::nullopt},      {"+024-01-01", std::nullopt},
  };
  for (const auto& c : cases) {
    auto date = Date::parse(c.text);
    if (c.date) {
      // The assertion ends the test here on a refusal, since the next line dereferences the
      // result.
      ASSERT_TRUE(date.has_value()) << c.text;
      EXPECT_EQ(date->to_string(), *c.date);
    } else {
      ASSERT_FALSE(date.has_value()) << c.text;
      EXPECT_EQ(date.error(),
                "неверная дата «" + std::string(c.text) + "»: используйте YYYY-MM-DD");
    }
  }
}

TEST(SearchDate, StepsAcrossMonthsAndYears) {
  const struct {
    Date date;
    std::string after, before;
  } cases[] = {
      {{2024, 1, 31}, "2024-02-01", "2024-01-30"},  {{2024, 2, 28}, "2024-02-29", "2024-02-27"},
      {{2024, 2, 29}, "2024-03-01", "2024-02-28"},  {{2023, 2, 28}, "2023-03-01", "2023-02-27"},
      {{2024, 3, 1}, "2024-03-02", "2024-02-29"},   {{2023, 3, 1}, "2023-03-02", "2023-02-28"},
      {{2024, 12, 31}, "2025-01-01", "2024-12-30"}, {{2025, 1, 1}, "2025-01-02", "2024-12-31"},
      {{2024, 4, 30}, "2024-05-01", "2024-04-29"},  {{2024, 5, 1}, "2024-05-02", "2024-04-30"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.date.day_after().to_string(), c.after) << c.date.to_string();
    EXPECT_EQ(c.date.day_before().to_string(), c.before) << c.date.to_string();
  }
  // Month and day are both larger on the left, so this holds just when the year is compared first.
  EXPECT_LT((Date{2024, 12, 31}), (Date{2025, 1, 1}));
  EXPECT_LT((Date{2024, 1, 31}), (Date{2024, 2, 1}));
}

TEST(SearchDate, TodayIsTheUtcDateInAnyTimeZone) {
  // At any hour one of these zones (UTC+14, UTC-12) is on another date than
  // UTC, so a local date shows. The clock is read on both sides of each
  // call, so that a midnight in between is seen.
  using namespace std::chrono;
  const auto utc_day = [] {
    const year_month_day civil{floor<days>(system_clock::now())};
    return Date{static_cast<int>(civil.year()), static_cast<unsigned>(civil.month()),
                static_cast<unsigned>(civil.day())};
  };
  // The signs in Etc names are inverted: Etc/GMT-14 is UTC+14. At 11:00 UTC it is already 01:00
  // tomorrow there, and 23:00 yesterday in Etc/GMT+12.
  for (const char* zone : {"Etc/GMT-14", "Etc/GMT+12"}) {
    test::ScopedEnv tz("TZ", zone);
    ::tzset();
    const Date before = utc_day();
    const Date today = Date::today();
    const Date after = utc_day();
    EXPECT_TRUE(today == before || today == after) << zone << ": " << today.to_string();
  }
  ::tzset();
}

}  // namespace
}  // namespace zendrik::web_content

// Dates as pages and feeds write them: an ISO date at the start of a text,
// an HTTP-style date ("Tue, 05 Mar 2024 10:00:00 GMT", "5 mar 2024"), and
// the publication dates of schema.org structured data.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"
#include "web_research/judgement_text.h"
#include "web_research/verification.h"

namespace zendrik::web_research::verification {
namespace {

constexpr std::size_t kIsoDateBytes = 10;

constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};

// The schema.org types whose dates stand for a page.
constexpr std::array<std::string_view, 7> kDatedTypes = {
    "Article",          "NewsArticle", "BlogPosting", "TechArticle",
    "ScholarlyArticle", "Report",      "WebPage"};

// An unsigned decimal number: an optional "+", then digits only.
std::optional<std::uint32_t> unsigned_number(std::string_view word) {
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> month_number(std::string_view word) {
  if (word.size() != 3) return std::nullopt;
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (platform::equals_ignoring_ascii_case(word, kMonths[i])) {
      return static_cast<std::uint32_t>(i + 1);
    }
  }
  return std::nullopt;
}

// "[Weekday,] day month year ...": the later words (time, zone) ignored.
std::optional<Date> http_style_date(std::string_view text) {
  auto words = leading_words(text, 4);
  std::size_t first = !words.empty() && words.front().ends_with(',') ? 1 : 0;
  if (words.size() < first + 3) return std::nullopt;
  const auto day = unsigned_number(words[first]);
  const auto month = month_number(words[first + 1]);
  const auto year = unsigned_number(words[first + 2]);
  if (!day || !month || !year) return std::nullopt;
  // Written out and read back, so that Date::parse alone decides what a
  // valid date is (a five-digit year or day 32 fail there).
  auto parsed = Date::parse(fmt::format("{:04}-{:02}-{:02}", *year, *month, *day));
  if (!parsed) return std::nullopt;
  return *parsed;
}

bool names_dated_type(std::string_view type) {
  const std::size_t slash = type.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? type : type.substr(slash + 1);
  return std::find(kDatedTypes.begin(), kDatedTypes.end(), last) != kDatedTypes.end();
}

bool has_dated_type(const boost::json::object& object) {
  const auto* type = object.if_contains("@type");
  if (type == nullptr) return false;
  if (type->is_string()) return names_dated_type(type->get_string());
  if (!type->is_array()) return false;
  for (const auto& element : type->get_array()) {
    if (element.is_string() && names_dated_type(element.get_string())) return true;
  }
  return false;
}

}  // namespace

std::optional<Date> date(std::string_view text) {
  // The prefix must hold whole characters: a cut inside one is no date.
  if (text.size() >= kIsoDateBytes &&
      (text.size() == kIsoDateBytes ||
       !platform::is_utf8_continuation(static_cast<unsigned char>(text[kIsoDateBytes])))) {
    if (auto parsed = Date::parse(text.substr(0, kIsoDateBytes))) return *parsed;
  }
  return http_style_date(text);
}

std::optional<Date> schema_date(const boost::json::value& value, std::string_view property) {
  if (const auto* array = value.if_array()) {
    for (const auto& element : *array) {
      if (auto found = schema_date(element, property)) return found;
    }
    return std::nullopt;
  }
  const auto* object = value.if_object();
  if (object == nullptr) return std::nullopt;
  if (const auto* graph = object->if_contains("@graph")) {
    if (auto found = schema_date(*graph, property)) return found;
  }
  if (!has_dated_type(*object)) return std::nullopt;
  const auto* text = object->if_contains(property);
  if (text == nullptr || !text->is_string()) return std::nullopt;
  return date(text->get_string());
}

}  // namespace zendrik::web_research::verification

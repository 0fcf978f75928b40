#include "web_research/filtered_results.h"

#include <set>
#include <string>

namespace zendrik::web_research {
namespace {

// The "url" text of an item; empty when missing or not a text.
std::string_view url_of(const boost::json::value& item) {
  const auto* object = item.if_object();
  const auto* field = object ? object->if_contains("url") : nullptr;
  return field && field->is_string() ? std::string_view(field->get_string()) : std::string_view();
}

}  // namespace

boost::json::array without_repeated_urls(boost::json::array items, std::size_t limit) {
  boost::json::array kept;
  std::set<std::string, std::less<>> seen;
  for (auto& item : items) {
    if (kept.size() == limit) break;
    if (seen.emplace(url_of(item)).second) kept.push_back(std::move(item));
  }
  return kept;
}

std::vector<boost::json::value> values_of(boost::json::array array) {
  std::vector<boost::json::value> values;
  values.reserve(array.size());
  for (auto& value : array) values.push_back(std::move(value));
  return values;
}

boost::json::array array_of(std::vector<boost::json::value> values) {
  boost::json::array array;
  array.reserve(values.size());
  for (auto& value : values) array.push_back(std::move(value));
  return array;
}

}  // namespace zendrik::web_research

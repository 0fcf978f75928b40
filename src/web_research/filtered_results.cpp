/*
 * Cuts a result list down to distinct URLs, and moves lists between JSON arrays and vectors in
 * their given order. Lists are taken by value, so a caller that no longer needs its own can move
 * it in.
 */
#include "web_research/filtered_results.h"

#include "web_research/candidate_fields.h"

#include <set>
#include <string>

namespace zendrik::web_research {

boost::json::array without_repeated_urls(boost::json::array items, std::size_t limit) {
  boost::json::array kept;
  std::set<std::string, std::less<>> seen;
  for (auto& item : items) {
    // Tested before an item is taken, so a limit of 0 keeps nothing.
    if (kept.size() == limit) break;
    if (seen.emplace(verification::field_text(item, "url")).second) kept.push_back(std::move(item));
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

// How verification reads a search result or a discovered candidate: a field
// that is absent or not text reads as empty text, a flag that is not the
// JSON value true reads as false.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <string_view>

#include "web_content/query.h"

namespace zendrik::web_research::verification {

inline std::string_view field_text(const boost::json::object& candidate, std::string_view name) {
  const auto* field = candidate.if_contains(name);
  if (field == nullptr || !field->is_string()) return {};
  return field->get_string();
}

inline std::string_view field_text(const boost::json::value& candidate, std::string_view name) {
  const auto* object = candidate.if_object();
  return object == nullptr ? std::string_view() : field_text(*object, name);
}

inline bool has_field_text(const boost::json::value& candidate, std::string_view name) {
  const auto* object = candidate.if_object();
  const auto* field = object == nullptr ? nullptr : object->if_contains(name);
  return field != nullptr && field->is_string();
}

// A discovery seed or a feed link: fetched only to find further candidates.
inline bool is_discovery_seed(const boost::json::value& candidate) {
  const auto* object = candidate.if_object();
  const auto* flag = object == nullptr ? nullptr : object->if_contains("feedDiscovery");
  return flag != nullptr && flag->is_bool() && flag->get_bool();
}

// What makes two candidates the same within one verification: the image of
// an image result, else the address.
inline std::string_view candidate_key(const boost::json::value& candidate) {
  return has_field_text(candidate, "image") ? field_text(candidate, "image")
                                            : field_text(candidate, "url");
}

// A date strictly between the query's bounds (a bound it does not have
// admits everything on that side): a date equal to a bound is outside.
inline bool strictly_inside(const web_content::SearchQuery& query, const web_content::Date& date) {
  return (!query.after || date > *query.after) && (!query.before || date < *query.before);
}

}  // namespace zendrik::web_research::verification

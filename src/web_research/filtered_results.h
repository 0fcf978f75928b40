// The selection of engine results that the query's operators admit, as both
// search transports apply it when no source has to be read to decide.
#pragma once

#include "web_content/query.h"

#include <boost/json/array.hpp>

#include <boost/json/value.hpp>

#include <cstddef>
#include <vector>

namespace zendrik::web_research {

// In order, the items that the operators admit (file types checked on the
// "url"), each "url" text once (the first kept; a missing one is the empty
// text), at most `limit`.
inline boost::json::array filtered_results(const web_content::SearchQuery& query,
                                           const boost::json::array& results, std::size_t limit) {
  return query.allowed_results(results, limit);
}

// In order, the items whose "url" text was not seen before (items without
// one share the empty text), at most `limit`.
boost::json::array without_repeated_urls(boost::json::array items, std::size_t limit);

// Result lists moved between the JSON arrays of the records and the lists
// that verification takes and gives.
std::vector<boost::json::value> values_of(boost::json::array array);
boost::json::array array_of(std::vector<boost::json::value> values);

}  // namespace zendrik::web_research

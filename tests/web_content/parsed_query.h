// A query the test expects to parse (an empty query and a test failure when
// it does not).
#pragma once

#include "web_content/query.h"

#include <gtest/gtest.h>

namespace zendrik::web_content {

inline SearchQuery parsed_query(std::string_view text) {
  auto query = SearchQuery::parse(text);
  EXPECT_TRUE(query.has_value()) << text << ": " << (query ? "" : query.error());
  return query.value_or(SearchQuery{});
}

}  // namespace zendrik::web_content

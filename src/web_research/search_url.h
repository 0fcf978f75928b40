// The request URL of a search engine: its fixed base with the query and the
// engine's parameters appended as a form would send them.
#pragma once

#include <boost/url/url.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zendrik::web_research {

using SearchParams = std::vector<std::pair<std::string, std::string>>;

// `base` with ("q", query) and then `params`, in order, appended to its query
// form-encoded (space as "+"); the URL parser's error text when `base` does
// not parse.
[[nodiscard]] std::expected<boost::urls::url, std::string> search_url(std::string_view base,
                                                                      std::string_view query,
                                                                      const SearchParams& params);

}  // namespace zendrik::web_research

/*
 * Builds an engine's request URL by putting the query in front of the engine's own parameters and
 * appending them all to the base in one step.
 */
#include "web_research/search_url.h"

#include "auth/form_encoding.h"
#include "http/url.h"

namespace zendrik::web_research {

[[nodiscard]] std::expected<boost::urls::url, std::string> search_url(std::string_view base,
                                                                      std::string_view query,
                                                                      const SearchParams& params) {
  auto url = http::parse_url(base);
  if (!url) return std::unexpected(std::move(url.error()));
  SearchParams pairs;
  pairs.reserve(params.size() + 1);
  pairs.emplace_back("q", std::string(query));
  pairs.insert(pairs.end(), params.begin(), params.end());
  // With a base ending in "?a=1", query "b c" and the parameter d=e, the query becomes
  // "a=1&q=b+c&d=e".
  auth::append_form_pairs(*url, pairs);
  return std::move(*url);
}

}  // namespace zendrik::web_research

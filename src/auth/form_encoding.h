// application/x-www-form-urlencoded as browsers write it (the WHATWG URL
// standard's serializer): a space becomes "+", ASCII letters, digits and
// "*-._" stay, every other byte of the UTF-8 text is %XX (upper-case hex).
// Boost.URL's own query encoding leaves "/", "?", ":" and "@" as they are,
// which a nested URL carried in a parameter must not keep.
#pragma once

#include <boost/url/url.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zendrik::auth {

std::string form_encode(std::string_view text);

// "name=value&name=value" of the pairs, in order.
std::string form_serialize(const std::vector<std::pair<std::string, std::string>>& pairs);

// Appends the pairs to the URL's query: after the existing query (kept byte
// for byte) and "&", or as the whole query when there is none.
void append_form_pairs(boost::urls::url& url,
                       const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace zendrik::auth

// Feed reading beyond the shared declarations: the entries of a feed up to a
// count, so that discovery stops reading once it has enough items.
#pragma once

#include <boost/json/object.hpp>

#include <cstddef>
#include <string_view>
#include <vector>

namespace zendrik::web_research::verification {

// The first `most` entries of a feed body ("<item" pieces, then "<entry"
// pieces), each read only inside its own piece.
std::vector<boost::json::object> feed_entries(std::string_view body, std::string_view feed_url,
                                              std::size_t most);

}  // namespace zendrik::web_research::verification

#include <functional>

namespace zendrik::web_research::verification {

// Calls `visit` with the text of every tag that begins "<link " (the name in
// small letters, then a space), from its "<" up to its ">"; a tag that is
// never closed is left out, and one that another "<link " opens inside ends
// where that one begins. Linear in the text however the tags overlap.
void for_each_link_tag(std::string_view text, const std::function<void(std::string_view)>& visit);

}  // namespace zendrik::web_research::verification

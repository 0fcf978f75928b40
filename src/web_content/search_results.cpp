// The operators applied to whole result lists, as the search pipeline uses
// them.
#include "web_content/query.h"

#include <boost/json/object.hpp>

#include <set>

namespace zendrik::web_content {
namespace {

// A result that is no object, a missing field and a field of another type all read as empty text.
// The view points into the result, so it must not outlive it.
std::string_view text_field(const boost::json::value& result, std::string_view name) {
  const auto* object = result.if_object();
  const auto* field = object ? object->if_contains(name) : nullptr;
  return field && field->is_string() ? std::string_view(field->get_string()) : std::string_view();
}

// The field as an unsigned integer, when it is one.
std::optional<std::uint64_t> unsigned_field(const boost::json::value& result,
                                            std::string_view name) {
  const auto* object = result.if_object();
  const auto* field = object ? object->if_contains(name) : nullptr;
  if (field && field->is_uint64()) return field->get_uint64();
  // Boost.JSON parses small whole numbers as signed, so a width of 800 arrives here and not in the
  // unsigned case above. Negative numbers give nothing.
  if (field && field->is_int64() && field->get_int64() >= 0) {
    return static_cast<std::uint64_t>(field->get_int64());
  }
  return std::nullopt;
}

}  // namespace

boost::json::array SearchQuery::allowed_results(const boost::json::array& results,
                                                std::size_t limit) const {
  boost::json::array kept;
  std::set<std::string, std::less<>> seen;
  for (const auto& result : results) {
    if (kept.size() >= limit) break;
    const std::string_view url = text_field(result, "url");
    // The URL is recorded only after the filters pass. A refused result therefore does not block a
    // later one with the same URL and a title that is allowed.
    if (!allows_inner(url, std::nullopt, text_field(result, "title"), text_field(result, "snippet"),
                      true) ||
        !seen.emplace(url).second) {
      continue;
    }
    kept.push_back(result);
  }
  return kept;
}

// Keeps the order and does not cap or deduplicate; the browser search does this step before it
// verifies or filters the results.
boost::json::array SearchQuery::relevant_results(const boost::json::array& results) const {
  boost::json::array kept;
  for (const auto& result : results) {
    if (relevant(text_field(result, "url"), text_field(result, "title"),
                 text_field(result, "snippet"))) {
      kept.push_back(result);
    }
  }
  return kept;
}

boost::json::array SearchQuery::sized_image_results(const boost::json::array& results,
                                                    std::size_t limit) const {
  boost::json::array kept;
  std::set<std::string, std::less<>> seen;
  for (const auto& result : results) {
    if (kept.size() >= limit) break;
    const std::string_view image = text_field(result, "image");
    // A missing width or height compares unequal to the wanted number, so with 800x600 asked for,
    // a result without sizes is dropped just like one of 1024x768. Repeats are judged by the image
    // address, not the page: two pages showing one picture give one result, while one page with
    // two pictures can give two.
    if ((image_size && (unsigned_field(result, "width") != image_size->width ||
                        unsigned_field(result, "height") != image_size->height)) ||
        !allows_inner(text_field(result, "url"), image, text_field(result, "title"),
                      text_field(result, "snippet"), true) ||
        !seen.emplace(image).second) {
      continue;
    }
    kept.push_back(result);
  }
  return kept;
}

}  // namespace zendrik::web_content

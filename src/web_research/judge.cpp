// The judgement of one fetched candidate: its final address must still obey
// the query, its content must be one of the requested file types and its
// date must lie strictly inside the requested range. What was proved is
// written into a copy of the search result.
#include <string>
#include <string_view>

#include "web_research/candidate_fields.h"
#include "web_research/judgement_text.h"
#include "web_research/verification.h"

namespace zendrik::web_research::verification {

std::optional<boost::json::value> judge(const boost::json::value& candidate, const Document& page,
                                        const Document* image, const SearchQuery& query) {
  return judge(candidate, page, image, query, PageText(page.body).text());
}

std::optional<boost::json::value> judge(const boost::json::value& candidate, const Document& page,
                                        const Document* image, const SearchQuery& query,
                                        std::string_view text) {
  // Only an object can carry what the judgement proves.
  if (!candidate.is_object()) return std::nullopt;
  boost::json::object copy = candidate.get_object();
  // The search engine's address passed the operators; a redirect may have
  // left the site since.
  if (!query.allows_inner(page.url, std::nullopt, field_text(copy, "title"),
                          field_text(copy, "snippet"), false)) {
    return std::nullopt;
  }
  copy["url"] = page.url;

  if (!query.file_types.empty()) {
    const bool image_result = copy.contains("image") && copy.at("image").is_string();
    if (image_result && image == nullptr) return std::nullopt;
    const Document& typed = image_result ? *image : page;
    auto type = type_match(query, typed);
    if (!type) return std::nullopt;
    copy["filetype"] = *type;
    copy["contentType"] = media_type_as_received(typed.content_type);
    copy["typeVerified"] = true;
  }

  if (query.after || query.before) {
    auto dated = page_date(copy, page, text);
    if (!dated || !strictly_inside(query, dated->first)) return std::nullopt;
    const auto& [date, source] = *dated;
    copy["matchedDate"] = date.to_string();
    copy["dateSource"] = source;
    copy["dateVerified"] = true;
    // A feed date is proved by the feed page, whose address the feed item
    // already carries.
    const auto* evidence = copy.if_contains("dateEvidenceUrl");
    if (source != "feed" || evidence == nullptr || evidence->is_null()) {
      copy["dateEvidenceUrl"] = page.url;
    }
  }

  copy.erase("feedDiscovery");
  return boost::json::value(std::move(copy));
}

}  // namespace zendrik::web_research::verification

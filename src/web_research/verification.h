// Source verification: the reader that fetches the first 512 KiB of a
// candidate page, the date and feed readers, the judgement of one fetched
// page against the query's file types and date range, the discovery of
// further candidates (feed items, file links, feed links), and `verify`,
// which runs them over a list of search results a few pages at a time.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "public_http/public_http.h"
#include "web_content/query.h"

namespace zendrik::web_research::verification {

using web_content::Date;
using web_content::SearchQuery;

// The most body bytes read of one candidate.
inline constexpr std::size_t kReadBytes = 524288;

// One successful read. Header fields are empty unless the value is visible
// ASCII and tabs; of a repeated header, the first value.
struct Document {
  std::string url;  // final URL after redirects
  std::string content_type;
  std::string content_disposition;
  std::string last_modified;
  std::string body;  // at most kReadBytes bytes
};

// A page reader: URL text to a Document or an error text. `verify` takes
// one, so tests can swap the network for an in-memory reader.
using Reader = std::function<std::expected<Document, std::string>(const std::string& url)>;

// GET through the public-HTTP guard with "Range: bytes=0-524287" and a 7 s
// budget; a final status outside 200-299 answers "HTTP " + status_display.
[[nodiscard]] std::expected<Document, std::string> read(const std::string& url,
                                                        const public_http::Guard& guard = {});

// A page body as text: the body itself when it is valid UTF-8, else its
// lossy decoding. Made once per page and read by both the date reader and
// discovery; it refers to the body, which must outlive it.
class PageText {
 public:
  explicit PageText(std::string_view body);
  [[nodiscard]] std::string_view text() const { return repaired_ ? *repaired_ : body_; }

 private:
  std::string_view body_;
  std::optional<std::string> repaired_;
};

// --- dates and feeds ---------------------------------------------------
std::optional<Date> date(std::string_view text);
std::optional<Date> schema_date(const boost::json::value& value, std::string_view property);
std::optional<std::string_view> xml_field(std::string_view document, std::string_view name);
const std::vector<std::string_view>& mime_extensions(std::string_view media_type);

// The feed entry object of one entry's text ("url", "title", "snippet",
// "matchedDate", "dateSource" "feed", "dateEvidenceUrl", "discoveredFrom"),
// or none.
std::optional<boost::json::object> feed_entry(std::string_view entry, std::string_view feed_url);
// The entries of a feed body, each read only inside its own piece.
std::vector<boost::json::object> feed_entries(std::string_view body, std::string_view feed_url);

// --- judgement ---------------------------------------------------------
// The first requested file type the typed document proves, or none.
std::optional<std::string> type_match(const SearchQuery& query, const Document& typed);
// The date that stands for the page and its source ("published",
// "modified", "feed", "last-modified"), or none.
// Reads the page's text already decoded (PageText of its body).
std::optional<std::pair<Date, std::string>> page_date(const boost::json::object& copy,
                                                      const Document& page, std::string_view text);
// The judged copy of an accepted candidate, or none when it is rejected.
std::optional<boost::json::value> judge(const boost::json::value& candidate, const Document& page,
                                        const Document* image, const SearchQuery& query);
// The same, with the page's text already decoded (PageText of its body).
std::optional<boost::json::value> judge(const boost::json::value& candidate, const Document& page,
                                        const Document* image, const SearchQuery& query,
                                        std::string_view text);

// --- discovery and verification -----------------------------------------
bool discovery_wanted(const SearchQuery& query);
// True when the operators can only be judged by reading the sources: a date
// bound or a file type.
bool needs_sources(const SearchQuery& query);
// The site seeds ({"url", "title": "Site feed discovery", "feedDiscovery": true}).
std::vector<boost::json::value> site_seeds(const SearchQuery& query);
// Further candidates from one fetched page: feed items, file links, feed links.
std::vector<boost::json::value> discovery(const SearchQuery& query, const Document& page);
// The same, over the page's text already decoded (PageText of its body).
std::vector<boost::json::value> discovery(const SearchQuery& query, const Document& page,
                                          std::string_view text);

struct Verified {
  std::vector<boost::json::value> results;  // never longer than the limit
  std::size_t tried = 0;
};

Verified verify(const SearchQuery& query, std::vector<boost::json::value> results,
                std::size_t limit, const Reader& reader);

}  // namespace zendrik::web_research::verification

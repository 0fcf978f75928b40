// Search operators in a free-text query ("site:", "-site:", "filetype:",
// "ext:", "after:", "before:", "imagesize:" and "-word"): the query is read
// into a SearchQuery, whose text goes to the search engines and whose
// operators then judge each result. Pure computation: the clock is read only
// by Date::today.
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>
#include <boost/url/url_view_base.hpp>

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zendrik::web_content {

// A day of the proleptic Gregorian calendar, years 1 to 9999.
struct Date {
  std::int32_t year = 1;
  std::uint32_t month = 1;
  std::uint32_t day = 1;

  // "YYYY", "YYYY-MM" or "YYYY-MM-DD" (a missing month or day is 1); the
  // error is the Russian sentence the search tool answers with.
  [[nodiscard]] static std::expected<Date, std::string> parse(std::string_view text);
  // Today's date in UTC by the system clock (1970-01-01 for a clock before).
  static Date today();

  // The next and the previous day; the ends of the calendar stay as they are.
  Date day_after() const;
  Date day_before() const;
  // "YYYY-MM-DD".
  std::string to_string() const;

  friend auto operator<=>(const Date&, const Date&) = default;
};

// A "site:" value: a host (lower case, IDN in ASCII, without leading "www."
// and trailing dots) and a path without trailing "/" ("" for a whole host).
struct Site {
  std::string host;
  std::string path;

  // The URL is on the host or one of its subdomains, and within the path.
  bool matches(const boost::urls::url_view_base& url) const;

  friend bool operator==(const Site&, const Site&) = default;
};

// The URL names a file with this extension ("pdf", "tar.gz"): by its path,
// by a file-name parameter (file, path, filename, download) or by a type
// parameter (ext, type, format).
bool file_matches(const boost::urls::url_view_base& url, std::string_view extension);

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

struct SearchQuery {
  // What the engines get: the kept terms joined by one space.
  std::string text;
  std::vector<Site> sites;
  std::vector<Site> excluded_sites;
  // Lower-case extensions of "filetype:" and "ext:".
  std::vector<std::string> file_types;
  // Lower-cased words and phrases of "-word" and "-\"a phrase\"".
  std::vector<std::string> excluded_words;
  // Exclusive bounds of the publication date.
  std::optional<Date> after;
  std::optional<Date> before;
  std::optional<ImageSize> image_size;

  // The query read, or the Russian sentence that says what is wrong with it.
  [[nodiscard]] static std::expected<SearchQuery, std::string> parse(std::string_view query);

  // The operators as the search tool reports them: sites, excludedSites,
  // filetypes, exclude, after, before and imageSize, always all present.
  boost::json::value filters() const;

  // The engines' date range "start..end" for the bounds; nothing without
  // bounds. `today` ends a range that has no upper bound.
  std::optional<std::string> date_range(const Date& today) const;

  // "https://host/path/" of the first two sites.
  static std::vector<std::string> site_roots(const std::vector<Site>& sites);

  // Whether a result respects the operators: a web URL, on one of the sites
  // and none of the excluded ones, naming one of the file types (when
  // asked; tested on the second URL when it parses), and no excluded word
  // as a whole word in the title, snippet or URLs.
  bool allows_inner(std::string_view url, std::optional<std::string_view> second_url,
                    std::string_view title, std::string_view snippet, bool check_file_types) const;

  // "ru" when the query's words hold more Cyrillic than Latin letters, else
  // "en". Operator terms and excluded words do not count.
  static std::string_view query_language(std::string_view text);

  // The query's words that say what it is about: lower-cased, at least three
  // characters, not a stop word, operators and excluded words left out.
  static std::vector<std::string> relevance_words(std::string_view text);

  // How many of the relevance words the result mentions (a long word also
  // counts by its first five characters); 1 when there are none.
  std::size_t relevance(std::string_view url, std::string_view title,
                        std::string_view snippet) const;

  // Relevance at least 1, or at least 2 for a query of four or more
  // relevance words.
  bool relevant(std::string_view url, std::string_view title, std::string_view snippet) const;

  // Result lists: JSON objects with the texts "url", "title", "snippet" (and
  // for images "image", "width", "height"); a missing or non-text field is
  // empty. Engine results that allows_inner keeps (file types checked), each
  // "url" once, at most `limit`.
  boost::json::array allowed_results(const boost::json::array& results, std::size_t limit) const;
  // Results of the browser and of the fallback engine that are relevant.
  boost::json::array relevant_results(const boost::json::array& results) const;
  // Image results of exactly the image_size (unsigned integers) when the
  // query has one, that
  // allows_inner keeps with the image's URL as the second URL (so the
  // image's file type counts), each "image" once, at most `limit`.
  boost::json::array sized_image_results(const boost::json::array& results,
                                         std::size_t limit) const;
};

}  // namespace zendrik::web_content

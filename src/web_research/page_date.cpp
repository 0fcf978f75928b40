// The date that stands for a fetched page: what its markup says it was
// published, else modified (meta and time tags, then JSON-LD), else the
// date of the feed that listed it, else its Last-Modified header.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "platform/text.h"
#include "web_content/links.h"
#include "web_research/verification.h"

namespace zendrik::web_research::verification {
namespace {

constexpr std::array<std::string_view, 7> kPublishedKeys = {"date",
                                                            "pubdate",
                                                            "datepublished",
                                                            "dc.date.issued",
                                                            "publication_date",
                                                            "article:published_time",
                                                            "citation_publication_date"};
constexpr std::array<std::string_view, 4> kModifiedKeys = {
    "datemodified", "last-modified", "dc.date.modified", "article:modified_time"};

constexpr std::string_view kScriptOpen = "<script";
constexpr std::string_view kScriptClose = "</script>";

struct MarkupDates {
  std::optional<Date> published;
  std::optional<Date> modified;
};

template <std::size_t N>
bool is_key(const std::array<std::string_view, N>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The value of the first of the attributes the tag has.
std::optional<std::string> first_attribute(std::string_view tag,
                                           std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (auto value = web_content::attribute(tag, name)) return value;
  }
  return std::nullopt;
}

// Whether the stretch's first word is `word` (ASCII case ignored).
bool first_word_is(std::string_view stretch, std::string_view word) {
  const std::string_view rest = platform::trim_start(stretch);
  if (rest.size() < word.size() ||
      !platform::equals_ignoring_ascii_case(rest.substr(0, word.size()), word)) {
    return false;
  }
  if (rest.size() == word.size()) return true;
  const auto next = platform::decode_utf8_at(rest, word.size());
  return next.well_formed && platform::is_unicode_white_space(next.code_point);
}

// Whether the stretch may start with the word meta or time: its first byte
// after ASCII blanks is m or t (either case), or a byte past ASCII, which may
// begin a blank of its own and is left to first_word_is. Most tags of a page
// fail this one-byte test, and their attributes are never read.
bool may_name_date_tag(std::string_view stretch) {
  for (const char c : stretch) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) return true;
    if (platform::is_unicode_white_space(byte)) continue;
    const char lower = platform::ascii_lower(c);
    return lower == 'm' || lower == 't';
  }
  return false;
}

// One "<...>" stretch: a meta or time tag sets a date not set yet.
void read_tag(std::string_view tag, MarkupDates& dates) {
  if (!first_word_is(tag, "meta") && !first_word_is(tag, "time")) return;
  const std::string key =
      platform::unicode_lower(first_attribute(tag, {"property", "name", "itemprop"}).value_or(""));
  const bool published = !dates.published && is_key(kPublishedKeys, key);
  const bool modified = !dates.modified && is_key(kModifiedKeys, key);
  if (!published && !modified) return;
  auto text = first_attribute(tag, {"content", "datetime"});
  auto value = text ? date(*text) : std::nullopt;
  if (published) dates.published = value;
  if (modified) dates.modified = value;
}

// Every stretch from a "<" to the next ">", each "<" starting one: of
// "<a <meta ...>" the stretch "meta ..." is read. A stretch ends at the next
// "<" as well, so that no text is read twice: otherwise a page of "<meta "
// with one ">" at its end would cost quadratic time.
void scan_tags(std::string_view text, MarkupDates& dates) {
  for (std::size_t open = text.find('<'); open != std::string_view::npos;) {
    const std::size_t next = text.find('<', open + 1);
    const std::string_view segment =
        text.substr(open + 1, next == std::string_view::npos ? next : next - open - 1);
    // The test looks no further than the first byte that is not an ASCII
    // blank, so it answers the same for the segment as for its tag.
    if (may_name_date_tag(segment)) {
      if (const std::size_t close = segment.find('>'); close != std::string_view::npos) {
        read_tag(segment.substr(0, close), dates);
      }
    }
    open = next;
  }
}

// The JSON-LD scripts, each segment from one "<script" to the next.
void scan_structured_data(std::string_view text, MarkupDates& dates) {
  std::size_t at = text.find(kScriptOpen);
  while (at != std::string_view::npos && (!dates.published || !dates.modified)) {
    const std::size_t start = at + kScriptOpen.size();
    at = text.find(kScriptOpen, start);
    const std::string_view segment =
        text.substr(start, at == std::string_view::npos ? at : at - start);
    const std::size_t tag_end = segment.find('>');
    if (tag_end == std::string_view::npos) continue;
    const auto type = web_content::attribute(segment.substr(0, tag_end), "type");
    if (!type || !platform::equals_ignoring_ascii_case(*type, "application/ld+json")) continue;
    const std::string_view rest = segment.substr(tag_end + 1);
    const std::size_t script_end = rest.find(kScriptClose);
    if (script_end == std::string_view::npos) continue;
    auto json = parse_json(rest.substr(0, script_end));
    if (!json) continue;
    if (!dates.published) dates.published = schema_date(*json, "datePublished");
    if (!dates.modified) dates.modified = schema_date(*json, "dateModified");
  }
}

std::optional<Date> feed_date(const boost::json::object& copy) {
  const auto* source = copy.if_contains("dateSource");
  const auto* matched = copy.if_contains("matchedDate");
  if (source == nullptr || !source->is_string() || source->get_string() != "feed" ||
      matched == nullptr || !matched->is_string()) {
    return std::nullopt;
  }
  return date(matched->get_string());
}

}  // namespace

PageText::PageText(std::string_view body) : body_(body) {
  if (!platform::is_valid_utf8(body)) repaired_ = platform::lossy_utf8(body);
}

std::optional<std::pair<Date, std::string>> page_date(const boost::json::object& copy,
                                                      const Document& page, std::string_view text) {
  MarkupDates dates;
  scan_tags(text, dates);
  scan_structured_data(text, dates);
  if (dates.published) return std::pair{*dates.published, std::string("published")};
  if (dates.modified) return std::pair{*dates.modified, std::string("modified")};
  if (auto feed = feed_date(copy)) return std::pair{*feed, std::string("feed")};
  if (auto modified = date(page.last_modified)) {
    return std::pair{*modified, std::string("last-modified")};
  }
  return std::nullopt;
}

}  // namespace zendrik::web_research::verification

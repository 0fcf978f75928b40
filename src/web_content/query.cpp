// Reading a search query: tokens, operators and their values.
#include "web_content/query.h"

#include "http/url.h"
#include "platform/text.h"

#include <fmt/format.h>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace zendrik::web_content {
namespace {

// These sentences leave SearchQuery::parse unchanged as its error: the value readers below return
// one and parse hands it on. A malformed date is the exception, since its sentence comes from
// Date::parse.
constexpr std::string_view kUnclosedQuote = "незакрытая кавычка в поисковом запросе";
constexpr std::string_view kSiteNotUrl = "site: требует домен или домен/путь";
constexpr std::string_view kSiteNotPlain =
    "site: требует домен или домен/путь без параметров и порта";
constexpr std::string_view kBadExtension =
    "filetype: требует расширение файла, например pdf или tar.gz";
constexpr std::string_view kImageSizeWithoutX =
    "imagesize: требует точный размер, например 1920x1080";
constexpr std::string_view kBadImageSize = "неверный размер imagesize:";
constexpr std::string_view kZeroImageSize = "размер imagesize: должен быть больше нуля";
constexpr std::string_view kTwoImageSizes = "указаны разные размеры imagesize:";
constexpr std::string_view kNoWords = "добавьте слова для поиска";
constexpr std::string_view kDateOutOfRange = "дата выходит за поддерживаемый календарный диапазон";
constexpr std::string_view kNoDayBetween = "между after: и before: нет ни одного дня";

// Counted after leading dots are dropped; the dots between parts count as well.
constexpr std::size_t kMaxExtensionBytes = 40;
constexpr std::size_t kSiteRoots = 2;
// Takes two bytes in UTF-8 where "x" takes one, so image_size_value must skip the separator by its
// own length.
constexpr std::string_view kMultiplicationSign = "\u00D7";

using Failure = std::unexpected<std::string>;

// The result converts to any std::expected with a string error, so readers with different value
// types can all return it directly.
Failure fail(std::string_view text) {
  return Failure(std::string(text));
}

// The query split at Unicode White_Space outside double quotes. A quote
// after a single backslash is an ordinary character; quotes and
// backslashes stay in the tokens.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> tokens(std::string_view query) {
  std::vector<std::string> out;
  std::string token;
  // Both flags describe the text before the current character: whether a quote is open, and
  // whether the last character was a backslash that is still in force.
  bool quoted = false, escaped = false;
  for (std::size_t at = 0; at < query.size();) {
    const auto decoded = platform::decode_utf8_at(query, at);
    const std::string_view character = query.substr(at, decoded.length);
    at += decoded.length;
    // Must be tested before `escaped` is updated, because it asks about the previous character. In
    // \" the quote is ordinary, while in \\" the second backslash is itself escaped and the quote
    // opens or closes a phrase.
    const bool is_quote = character == "\"" && !escaped;
    escaped = character == "\\" && !escaped;
    if (is_quote) quoted = !quoted;
    // White space ends a token only outside quotes, so -"a phrase" stays one token. Malformed
    // bytes never split; they are copied into the token as they are.
    if (!quoted && decoded.well_formed && platform::is_unicode_white_space(decoded.code_point)) {
      if (!token.empty()) out.push_back(std::move(token));
      // A moved-from string has no guaranteed content, so it is emptied before the next token is
      // collected.
      token.clear();
      continue;
    }
    token += character;
  }
  // An odd number of unescaped quotes fails the whole query, because everything after the last one
  // would otherwise be swallowed into a single token.
  if (quoted) return fail(kUnclosedQuote);
  if (!token.empty()) out.push_back(std::move(token));
  return out;
}

// Strips every quote at both ends, not just one pair; text made only of quotes becomes empty.
// Quotes in the middle stay. The result is a view into the argument and must not outlive it.
std::string_view without_quotes(std::string_view text) {
  while (text.starts_with('"')) text.remove_prefix(1);
  while (text.ends_with('"')) text.remove_suffix(1);
  return text;
}

[[nodiscard]] std::expected<Site, std::string> site_value(std::string_view value) {
  const std::string text = value.find("://") != std::string_view::npos
                               ? std::string(value)
                               : fmt::format("https://{}", value);
  auto url = http::parse_url(text);
  // A web URL without a host ("https://") is no URL to a browser either.
  if (!url || (http::is_web_scheme(*url) && url->encoded_host().empty())) return fail(kSiteNotUrl);
  // Site stores nothing but host and path, so a value with a user, password, query, fragment or
  // port is refused rather than silently widened to the bare host.
  if (!http::is_web_scheme(*url) || url->encoded_host().empty() || !url->user().empty() ||
      url->has_password() || url->has_query() || url->has_fragment() || url->has_port()) {
    return fail(kSiteNotPlain);
  }
  Site site{std::string(url->encoded_host()), std::string(url->encoded_path())};
  while (site.host.starts_with("www.")) site.host.erase(0, 4);
  while (site.host.ends_with('.')) site.host.pop_back();
  while (site.path.ends_with('/')) site.path.pop_back();
  return site;
}

// Accepts parts of ASCII letters and digits joined by single dots. ".PDF" becomes "pdf" and
// "tar.gz" stays; "tar..gz" and "pdf." are refused. The lower case matters later, as file_matches
// lowers the URL's side of the comparison but not the extension.
[[nodiscard]] std::expected<std::string, std::string> extension_value(std::string_view value) {
  while (value.starts_with('.')) value.remove_prefix(1);
  std::string extension = platform::ascii_lower(value);
  if (extension.empty() || extension.size() > kMaxExtensionBytes) return fail(kBadExtension);
  // True while the current part has no character yet, so a dot met in this state means two dots in
  // a row.
  bool part_empty = true;
  for (char c : extension) {
    if (c == '.') {
      if (part_empty) return fail(kBadExtension);
      part_empty = true;
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      part_empty = false;
    } else {
      return fail(kBadExtension);
    }
  }
  // Catches a trailing dot, which leaves the last part empty after the loop has ended.
  if (part_empty) return fail(kBadExtension);
  return extension;
}

// One side of an image size: an optional "+", then decimal digits that fit
// in 32 bits.
std::optional<std::uint32_t> size_side(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the value is at most 4294967295 before the next multiplication
    // by ten and the 64-bit arithmetic cannot overflow, however many digits follow.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

[[nodiscard]] std::expected<ImageSize, std::string> image_size_value(std::string_view value) {
  // Lowering lets "1920X1080" pass with a single search for "x".
  const std::string lower = platform::ascii_lower(value);
  const std::size_t x = lower.find('x');
  const std::size_t sign = lower.find(kMultiplicationSign);
  // npos is the largest size_t, so the minimum picks whichever separator comes first and is npos
  // only when both are absent. A second separator ends up in the height, where size_side refuses
  // it: "10x20x30" fails on "20x30".
  const std::size_t split = std::min(x, sign);
  if (split == std::string::npos) return fail(kImageSizeWithoutX);
  const std::size_t separator = split == x ? 1 : kMultiplicationSign.size();
  auto width = size_side(std::string_view(lower).substr(0, split));
  auto height = size_side(std::string_view(lower).substr(split + separator));
  if (!width || !height) return fail(kBadImageSize);
  if (*width == 0 || *height == 0) return fail(kZeroImageSize);
  return ImageSize{*width, *height};
}

// A term that is no operator: kept as typed; "-word" or "-\"a phrase\""
// also excludes the word ("--x" and "-" exclude nothing).
void add_plain_term(SearchQuery& query, std::vector<std::string>& terms, std::string token) {
  if (token.size() > 1 && token[0] == '-' && token[1] != '-') {
    std::string word = platform::unicode_lower(without_quotes(std::string_view(token).substr(1)));
    // An empty word, as from -"", must not be stored: an empty pattern is found at every position,
    // so contains_whole_word could reject results that have nothing to do with it.
    if (!word.empty()) query.excluded_words.push_back(std::move(word));
  }
  // The excluded word also stays in the text for the engines, minus sign and quotes included.
  terms.push_back(std::move(token));
}

// Applies the operator of one token; false when the token is a plain term.
[[nodiscard]] std::expected<bool, std::string> apply_operator(SearchQuery& query,
                                                              std::vector<std::string>& terms,
                                                              std::string_view token) {
  const std::size_t colon = token.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view typed_key = token.substr(0, colon);
  const std::string key = platform::ascii_lower(typed_key);
  const std::string_view value = without_quotes(token.substr(colon + 1));
  if (key == "site" || key == "-site") {
    auto site = site_value(value);
    if (!site) return Failure(site.error());
    // The engines get the cleaned value under the key as typed. The term has to be built before
    // the site is moved into its list on the next line.
    terms.push_back(fmt::format("{}:{}{}", typed_key, site->host, site->path));
    (key == "site" ? query.sites : query.excluded_sites).push_back(std::move(*site));
  } else if (key == "filetype" || key == "ext") {
    auto extension = extension_value(value);
    if (!extension) return Failure(extension.error());
    // Both spellings reach the engines as "filetype:", so "ext:.PDF" is sent as "filetype:pdf".
    terms.push_back(fmt::format("filetype:{}", *extension));
    query.file_types.push_back(std::move(*extension));
  } else if (key == "after" || key == "before") {
    auto date = Date::parse(value);
    if (!date) return Failure(date.error());
    auto& bound = key == "after" ? query.after : query.before;
    // Repeated bounds narrow the range: the latest "after:" and the earliest "before:" win,
    // whatever their order in the query.
    if (!bound || (key == "after" ? *date > *bound : *date < *bound)) bound = *date;
  } else if (key == "imagesize") {
    auto size = image_size_value(value);
    if (!size) return Failure(size.error());
    // Repeating the same size is accepted; only a different one is an error.
    if (query.image_size && *query.image_size != *size) return fail(kTwoImageSizes);
    query.image_size = *size;
  } else {
    return false;
  }
  return true;
}

boost::json::array site_texts(const std::vector<Site>& sites) {
  boost::json::array out;
  for (const Site& site : sites) out.emplace_back(site.host + site.path);
  return out;
}

boost::json::value date_or_null(const std::optional<Date>& date) {
  if (!date) return nullptr;
  return boost::json::string(date->to_string());
}

}  // namespace

// Splits the text, lets each token act as an operator or become a plain term, then joins the terms
// and checks the dates. The first error ends the reading, so a caller never gets a half-read
// query.
[[nodiscard]] std::expected<SearchQuery, std::string> SearchQuery::parse(std::string_view text) {
  auto split = tokens(text);
  if (!split) return Failure(split.error());
  SearchQuery query;
  std::vector<std::string> terms;
  for (std::string& token : *split) {
    auto applied = apply_operator(query, terms, token);
    if (!applied) return Failure(applied.error());
    // The token is moved only after apply_operator has declined it, since that function works on
    // views into it.
    if (!*applied) add_plain_term(query, terms, std::move(token));
  }
  for (const std::string& term : terms) {
    if (!query.text.empty()) query.text += ' ';
    query.text += term;
  }
  // A query of only "after:", "before:" or "imagesize:" ends here, as those add no term;
  // "site:example.com" alone passes.
  if (query.text.empty()) return fail(kNoWords);
  constexpr Date kFirstDay{1, 1, 1}, kLastDay{9999, 12, 31};
  // No day lies after the last or before the first of the calendar. This needs its own test
  // because day_after and day_before stay put at those ends, which would make the bound look
  // inclusive in the comparison below.
  if ((query.after && *query.after == kLastDay) || (query.before && *query.before == kFirstDay)) {
    return fail(kDateOutOfRange);
  }
  // Both bounds are exclusive, so one whole day must fit between them: after 2024-01-01 and before
  // 2024-01-03 leaves January 2, while before 2024-01-02 leaves nothing.
  if (query.after && query.before && query.after->day_after() > query.before->day_before()) {
    return fail(kNoDayBetween);
  }
  return query;
}

boost::json::value SearchQuery::filters() const {
  boost::json::array types, words;
  for (const auto& type : file_types) types.emplace_back(type);
  for (const auto& word : excluded_words) words.emplace_back(word);
  boost::json::object out;
  out["sites"] = site_texts(sites);
  out["excludedSites"] = site_texts(excluded_sites);
  out["filetypes"] = std::move(types);
  out["exclude"] = std::move(words);
  out["after"] = date_or_null(after);
  out["before"] = date_or_null(before);
  // An absent size is written as null, like an absent date, so the key is present either way.
  if (image_size) {
    out["imageSize"] = fmt::format("{}x{}", image_size->width, image_size->height);
  } else {
    out["imageSize"] = nullptr;
  }
  return out;
}

std::optional<std::string> SearchQuery::date_range(const Date& today) const {
  if (!after && !before) return std::nullopt;
  // The exclusive bounds become the inclusive ends of the range by moving one day inwards; without
  // a lower bound the range starts on the calendar's first day.
  const Date start = after ? after->day_after() : Date{1, 1, 1};
  Date end = before ? before->day_before() : today;
  // Happens when "after:" names today or a later day and there is no upper bound. With today
  // 2024-05-10 and after 2024-05-10 the start is May 11, so the range becomes that single day
  // instead of running backwards.
  if (start > end) end = start;
  return fmt::format("{}..{}", start.to_string(), end.to_string());
}

std::vector<std::string> SearchQuery::site_roots(const std::vector<Site>& sites) {
  std::vector<std::string> roots;
  for (std::size_t i = 0; i < sites.size() && i < kSiteRoots; ++i) {
    // A path read by site_value has no trailing slash, so the added one is the only one, for a
    // bare host as well.
    roots.push_back(fmt::format("https://{}{}/", sites[i].host, sites[i].path));
  }
  return roots;
}

}  // namespace zendrik::web_content

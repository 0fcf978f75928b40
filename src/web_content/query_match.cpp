// Judging search results by a query's operators and words.
#include "web_content/links.h"
#include "web_content/query.h"

#include "http/url.h"
#include "platform/text.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <span>

namespace zendrik::web_content {
namespace {

constexpr std::string_view kFileNameParameters[] = {"file", "path", "filename", "download"};
constexpr std::string_view kFileTypeParameters[] = {"ext", "type", "format"};
// Compared with words that are already lowered, so new entries must be in lower case. Entries
// shorter than kMinRelevanceWordChars would have no effect.
constexpr std::string_view kStopWords[] = {"the",  "and",  "for",   "how",   "what",      "with",
                                           "from", "this", "that",  "find",  "about",     "search",
                                           "как",  "что",  "для",   "или",   "это",       "про",
                                           "при",  "все",  "найти", "поиск", "информация"};
constexpr std::size_t kMinRelevanceWordChars = 3;
constexpr std::size_t kStemChars = 5;
// One more than kStemChars, so a stem is always shorter than its word; for a five-character word
// the stem would only repeat the search that has just failed.
constexpr std::size_t kMinStemmedWordChars = 6;

// Parameter names in URLs vary in case, so "File" counts as "file".
bool is_one_of(std::string_view name, std::span<const std::string_view> names) {
  return std::any_of(names.begin(), names.end(), [&](std::string_view candidate) {
    return platform::equals_ignoring_ascii_case(name, candidate);
  });
}

// A character that joins a word: a letter, a digit or other number, "_".
bool is_word_character(char32_t c) {
  if (c == U'_' || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The character that ends right before byte `at` of well-formed text.
char32_t character_before(std::string_view text, std::size_t at) {
  // `at` must be above zero, or the subtraction wraps around; contains_whole_word tests that
  // first. The loop then steps back over continuation bytes to the lead byte, so a Cyrillic letter
  // is decoded whole and not from its second byte.
  std::size_t start = at - 1;
  while (start > 0 && platform::is_utf8_continuation(static_cast<unsigned char>(text[start]))) {
    --start;
  }
  return platform::decode_utf8_at(text, start).code_point;
}

// The word occurs in the text with no word character right before or after.
bool contains_whole_word(std::string_view text, std::string_view word) {
  for (std::size_t at = text.find(word); at != std::string_view::npos;
       at = text.find(word, at + 1)) {
    const std::size_t end = at + word.size();
    const bool joined_before = at > 0 && is_word_character(character_before(text, at));
    const bool joined_after =
        end < text.size() && is_word_character(platform::decode_utf8_at(text, end).code_point);
    if (!joined_before && !joined_after) return true;
  }
  return false;
}

// Trims the host exactly as site_value trims the one in a "site:" value. The two must stay in
// step, or equal hosts would stop comparing equal.
std::string host_without_www(const boost::urls::url_view_base& url) {
  std::string host(url.encoded_host());
  while (host.starts_with("www.")) host.erase(0, 4);
  while (host.ends_with('.')) host.pop_back();
  return host;
}

// The words of a query's text that are no operator and no excluded word.
std::vector<std::string_view> content_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  const auto flush = [&](std::size_t end) {
    std::string_view word = text.substr(start, end - start);
    // Neighbouring white space characters produce empty pieces, which are skipped here.
    if (!word.empty() && word.find(':') == std::string_view::npos && !word.starts_with('-')) {
      words.push_back(word);
    }
  };
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = platform::decode_utf8_at(text, at);
    if (decoded.well_formed && platform::is_unicode_white_space(decoded.code_point)) {
      flush(at);
      start = at + decoded.length;
    }
    at += decoded.length;
  }
  // The last word has no white space after it, so the loop leaves it to this call.
  flush(text.size());
  return words;
}

// Counts the bytes that begin a UTF-8 character, so "что" is 3 although it takes 6 bytes.
std::size_t character_count(std::string_view text) {
  return std::count_if(text.begin(), text.end(), [](char c) {
    return !platform::is_utf8_continuation(static_cast<unsigned char>(c));
  });
}

}  // namespace

bool Site::matches(const boost::urls::url_view_base& url) const {
  const std::string url_host = host_without_www(url);
  // The dot before the host keeps the match on a label boundary: "docs.example.com" is within
  // "example.com", "notexample.com" is not.
  const bool on_host = url_host == host || url_host.ends_with("." + host);
  if (!on_host) return false;
  if (path.empty()) return true;
  std::string_view url_path = url.encoded_path();
  // The path must match whole or be followed by a slash: "/docs" covers "/docs" and "/docs/a" but
  // not "/docs2". Letter case counts here.
  return url_path == path ||
         (url_path.starts_with(path) && url_path.substr(path.size()).starts_with('/'));
}

// Expects a lower-case extension without a leading dot, the form extension_value produces.
bool file_matches(const boost::urls::url_view_base& url, std::string_view extension) {
  // With the dot in front, "pdf" matches "/a.pdf" but not "/apdf", and "gz" also matches
  // "/a.tar.gz".
  const std::string suffix = "." + std::string(extension);
  // url.path() decodes the escapes of the path and leaves "+" alone.
  if (platform::ascii_lower(url.path()).ends_with(suffix)) return true;
  for (const auto& [name, value] : http::query_pairs(url)) {
    if (is_one_of(name, kFileNameParameters) && platform::ascii_lower(value).ends_with(suffix)) {
      return true;
    }
    // A type parameter holds the bare extension, as in "?format=PDF", so the whole value is
    // compared and no dot is expected.
    if (is_one_of(name, kFileTypeParameters) &&
        platform::equals_ignoring_ascii_case(value, extension)) {
      return true;
    }
  }
  return false;
}

// Runs the checks in turn and rejects at the first that fails. An operator absent from the query
// restricts nothing, but the URL itself must always be a web address without user or password.
bool SearchQuery::allows_inner(std::string_view url, std::optional<std::string_view> second_url,
                               std::string_view title, std::string_view snippet,
                               bool check_file_types) const {
  auto parsed = http::parse_url(url);
  if (!parsed || !http::is_web_scheme(*parsed) || !parsed->user().empty() ||
      parsed->has_password()) {
    return false;
  }
  const auto on = [&](const Site& site) { return site.matches(*parsed); };
  if (!sites.empty() && std::none_of(sites.begin(), sites.end(), on)) return false;
  // Exclusion is tested even for a URL on a wanted site, so "site:example.com
  // -site:docs.example.com" drops the subdomain.
  if (std::any_of(excluded_sites.begin(), excluded_sites.end(), on)) return false;
  if (check_file_types && !file_types.empty()) {
    auto second = second_url ? http::parse_url(*second_url) : std::unexpected(std::string());
    // When the second URL parses, it alone is judged by file type and the first is not consulted;
    // otherwise the first one stands in.
    const auto& named = second ? *second : *parsed;
    if (std::none_of(file_types.begin(), file_types.end(),
                     [&](const std::string& type) { return file_matches(named, type); })) {
      return false;
    }
  }
  if (!excluded_words.empty()) {
    // Lowered like the excluded words, since the search compares bytes. The spaces between the
    // fields keep the end of one from joining the start of the next, which would hide a whole
    // word.
    const std::string haystack = platform::unicode_lower(
        fmt::format("{} {} {} {}", title, snippet, url, second_url.value_or("")));
    for (const std::string& word : excluded_words) {
      if (contains_whole_word(haystack, word)) return false;
    }
  }
  return true;
}

std::string_view SearchQuery::query_language(std::string_view text) {
  std::size_t latin = 0, cyrillic = 0;
  for (std::string_view word : content_words(text)) {
    for (std::size_t at = 0; at < word.size();) {
      const auto decoded = platform::decode_utf8_at(word, at);
      const char32_t c = decoded.code_point;
      if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z')) ++latin;
      // This range is the Unicode Cyrillic block.
      if (decoded.well_formed && c >= U'\u0400' && c <= U'\u04FF') ++cyrillic;
      at += decoded.length;
    }
  }
  // A tie gives "en", and so does a query with no letters of either script. For "iphone купить
  // дешево" the counts are 6 Latin and 12 Cyrillic, which gives "ru".
  return cyrillic > latin ? "ru" : "en";
}

std::vector<std::string> SearchQuery::relevance_words(std::string_view text) {
  std::vector<std::string> words;
  for (std::string_view word : content_words(text)) {
    while (word.starts_with('"')) word.remove_prefix(1);
    while (word.ends_with('"')) word.remove_suffix(1);
    // Quotes go first and lowering second, so that the length and stop-word tests see the bare
    // word. A word typed twice is kept twice and counts twice in relevance.
    std::string lower = platform::unicode_lower(word);
    if (character_count(lower) < kMinRelevanceWordChars ||
        std::find(std::begin(kStopWords), std::end(kStopWords), lower) != std::end(kStopWords)) {
      continue;
    }
    words.push_back(std::move(lower));
  }
  return words;
}

std::size_t SearchQuery::relevance(std::string_view url, std::string_view title,
                                   std::string_view snippet) const {
  const auto words = relevance_words(text);
  // One is the lowest score that passes in `relevant`, so a query of only operators or stop words
  // does not condemn its results.
  if (words.empty()) return 1;
  // The URL is decoded first because words outside ASCII appear in it as percent escapes and would
  // not be found.
  const std::string haystack =
      platform::unicode_lower(fmt::format("{} {} {}", title, snippet, percent_decode(url)));
  std::size_t count = 0;
  for (const std::string& word : words) {
    // Any occurrence counts, even inside a longer word, unlike the whole-word test for excluded
    // words.
    if (haystack.find(word) != std::string::npos) {
      ++count;
    } else if (character_count(word) >= kMinStemmedWordChars) {
      // Lets other endings of a long word count: "погода" has 6 characters, and its stem "погод"
      // is found in "погоды". A word adds at most one to the count, by itself or by its stem.
      const std::string_view stem = platform::first_chars(word, kStemChars);
      if (haystack.find(stem) != std::string::npos) ++count;
    }
  }
  return count;
}

bool SearchQuery::relevant(std::string_view url, std::string_view title,
                           std::string_view snippet) const {
  const std::size_t words = relevance_words(text).size();
  if (words == 0) return true;
  // With three words one mention is enough; with four, two are needed.
  return relevance(url, title, snippet) >= (words <= 3 ? 1u : 2u);
}

}  // namespace zendrik::web_content

// Text helpers of the date and type judgement.
#include "web_research/judgement_text.h"

#include "platform/text.h"

namespace zendrik::web_research::verification {

// Makes one pass over the characters. `start` marks the open word and is npos between words, so a
// run of blanks closes a word just once. For "a  b c" and a count of 2, "a" and "b" are pushed and
// the loop stops before "c". The views point into `text`, which must outlive them.
std::vector<std::string_view> leading_words(std::string_view text, std::size_t count) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t at = 0; at < text.size() && words.size() < count;) {
    const auto decoded = platform::decode_utf8_at(text, at);
    // A byte that is not well-formed UTF-8 counts as part of a word, never as a separator.
    const bool blank = decoded.well_formed && platform::is_unicode_white_space(decoded.code_point);
    if (blank && start != std::string_view::npos) {
      words.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!blank && start == std::string_view::npos) {
      start = at;
    }
    at += decoded.length;
  }
  // A word that runs to the end of the text meets no blank to close it, so it is added here, if
  // the count still has room.
  if (start != std::string_view::npos && words.size() < count) words.push_back(text.substr(start));
  return words;
}

// With no ";" find gives npos and substr keeps the whole text. Nothing is trimmed or lower-cased:
// "Text/HTML ; charset=utf-8" gives "Text/HTML " with its blank.
std::string_view media_type_as_received(std::string_view content_type) {
  return content_type.substr(0, content_type.find(';'));
}

}  // namespace zendrik::web_research::verification

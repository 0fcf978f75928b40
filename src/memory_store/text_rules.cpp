/*
 * Turns a message's JSON into plain text and cuts text into pieces of limited length. message_text
 * collects the text parts, removes marked blocks and tidies white space last, so that the blanks
 * and empty lines around removed blocks are tidied too. Cutting counts in characters and converts
 * to byte offsets only to take substrings, which keeps multi-byte characters whole.
 */
#include "memory_store/text_rules.h"

#include <algorithm>

#include <fmt/format.h>
#include <boost/json/value.hpp>

#include "memory_store/utf8.h"
#include "platform/text.h"

namespace zendrik::memory_store {
namespace {

namespace json = boost::json;

constexpr std::string_view kThinkOpening = "<think>";
constexpr std::string_view kAppTagOpening = "<zendrik-";

// Takes a string as it is. From an array it takes string items and the string member "text" of
// object items, joined by line breaks; other items add nothing, not even a line break, so ["a", 1,
// {"text": "b"}] gives a and b on two lines.
std::string raw_text(const json::value& source) {
  if (const auto* text = source.if_string()) return std::string(*text);
  const auto* items = source.if_array();
  if (items == nullptr) return {};
  std::string joined;
  bool first = true;
  for (const auto& item : *items) {
    const json::string* part = item.if_string();
    if (part == nullptr)
      if (const auto* object = item.if_object())
        if (const auto* text = object->if_contains("text")) part = text->if_string();
    if (part == nullptr) continue;
    if (!first) joined += '\n';
    joined.append(part->data(), part->size());
    first = false;
  }
  return joined;
}

// The tag name that starts after the '<' at `text[0]`: up to the first white
// space or '>', or all the rest.
std::string_view tag_name(std::string_view text) {
  // Starts behind the '<'. Comparing a single byte with '>' is enough, because no multi-byte UTF-8
  // character contains that byte.
  std::size_t at = 1;
  while (at < text.size()) {
    if (text[at] == '>') break;
    const Utf8Char c = next_char(text.substr(at));
    if (platform::is_unicode_white_space(c.cp)) break;
    at += c.size;
  }
  return text.substr(1, at - 1);
}

// A closed block is replaced by one space, so the words around it do not run together:
// "a<think>x</think>b" gives "a b".
std::string strip_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (true) {
    // npos is the largest size_t, so min picks the earlier opening and gives npos only when
    // neither occurs.
    const auto start = std::min(text.find(kThinkOpening), text.find(kAppTagOpening));
    if (start == std::string_view::npos) {
      out.append(text);
      return out;
    }
    out.append(text.substr(0, start));
    const std::string_view block = text.substr(start);
    // kAppTagOpening is only the start of a tag, so the full name is read from the text:
    // "<zendrik-x a>" is closed by "</zendrik-x>".
    const std::string closing = fmt::format("</{}>", tag_name(block));
    const auto close = block.find(closing);
    if (close == std::string_view::npos) return out;  // unclosed: the rest goes
    out += ' ';
    text = block.substr(close + closing.size());
  }
}

// The line with inner runs of white space collapsed to one space and its
// ends trimmed.
std::string collapse_line(std::string_view line) {
  std::string out;
  bool pending_space = false;
  while (!line.empty()) {
    const Utf8Char c = next_char(line);
    if (platform::is_unicode_white_space(c.cp)) {
      // The space is only noted here and written once another character follows. White space at
      // the start leaves the flag false because out is empty, and white space at the end is never
      // written.
      pending_space = !out.empty();
    } else {
      if (pending_space) out += ' ';
      pending_space = false;
      out.append(line.substr(0, c.size));
    }
    line.remove_prefix(c.size);
  }
  return out;
}

}  // namespace

std::string message_text(const json::value& message) {
  const auto* object = message.if_object();
  if (object == nullptr) return {};
  const json::value* source = object->if_contains("apiContent");
  // "content" counts only when "apiContent" is absent; an "apiContent" that yields no text still
  // wins.
  if (source == nullptr) source = object->if_contains("content");
  if (source == nullptr) return {};
  return tidy(strip_markup(raw_text(*source)));
}

std::string tidy(std::string_view text) {
  std::vector<std::string> kept;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (newline != std::string_view::npos && !line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    std::string collapsed = collapse_line(line);
    // An empty line is kept only after a line with text, so none comes first and a run of them
    // shrinks to one. One left at the end falls to the trim below.
    if (!collapsed.empty() || (!kept.empty() && !kept.back().empty()))
      kept.push_back(std::move(collapsed));
  }
  std::string joined;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += kept[i];
  }
  return std::string(platform::trim(joined));
}

std::vector<std::string> pieces(std::string_view text) {
  // Relies on one entry more than there are characters, the last being the end of the text, so
  // that offsets[end] also holds for end == count. Empty text has a count of 0 and gives no
  // pieces.
  const std::vector<std::size_t> offsets = char_offsets(text);
  const std::size_t count = offsets.size() - 1;
  // The character index of a byte offset that starts a character.
  const auto char_index = [&](std::size_t byte) {
    return static_cast<std::size_t>(std::lower_bound(offsets.begin(), offsets.end(), byte) -
                                    offsets.begin());
  };
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < count) {
    std::size_t end = count;
    if (count - start > kPieceLength) {
      end = start + kPieceLength;
      const std::string_view window =
          text.substr(offsets[start], offsets[start + kPieceLength] - offsets[start]);
      // Only the first separator kind that occurs in the window counts.
      std::size_t found = std::string_view::npos;
      for (const std::string_view separator : {"\n\n", "\n", ". "}) {
        // The last occurrence in the window is taken, which makes the piece as long as this
        // separator allows.
        found = window.rfind(separator);
        if (found != std::string_view::npos) break;
      }
      if (found != std::string_view::npos) {
        // The + 1 keeps the separator's first character in this piece, such as the full stop of ".
        // ". A separator at character 599 of the window gives a length of 600.
        const std::size_t length = char_index(offsets[start] + found) - start + 1;
        // A cut too near the start would leave a tiny piece, so the full kPieceLength is kept
        // then, even inside a word. Either way end lies beyond start, so the loop comes to an end.
        if (length > kMinCutLength) end = start + length;
      }
    }
    const std::string_view piece =
        platform::trim(text.substr(offsets[start], offsets[end] - offsets[start]));
    // A stretch of nothing but white space gives no piece.
    if (!piece.empty()) out.emplace_back(piece);
    start = end;
  }
  return out;
}

}  // namespace zendrik::memory_store

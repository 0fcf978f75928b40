/*
 * Turns free query text into FTS5 syntax in two steps. query_stems walks the text character by
 * character, gathers letters and numbers into a token and, at each cut, sends it through
 * lowercasing, folding, the filters, stemming and the duplicate check. match_expression decodes
 * each stem back to code points, so that it can swap single letters, and writes the quoted prefix
 * terms. Both steps have to agree on folding, which match_expression_for ensures by passing one
 * option to both.
 */
#include "memory_store/match_expression.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <unordered_set>

#include "memory_store/utf8.h"
#include "platform/text.h"

namespace zendrik::memory_store {
namespace {

constexpr char32_t kYe = U'е';  // U+0435
constexpr char32_t kYo = U'ё';  // U+0451

// Compared exactly with the lowercased token, before stemming.
const std::unordered_set<std::u32string>& stop_words() {
  // The spellings with "ё" matter only when folding is off; with folding on, "ещё" reaches this
  // lookup as "еще".
  static const std::unordered_set<std::u32string> words{
      U"что",    U"как",   U"это",   U"этот",   U"эта",   U"эти",    U"того",       U"этого",
      U"так",    U"его",   U"она",   U"они",    U"был",   U"была",   U"было",       U"были",
      U"быть",   U"для",   U"или",   U"если",   U"уже",   U"еще",    U"ещё",        U"там",
      U"тут",    U"где",   U"есть",  U"надо",   U"нужно", U"можно",  U"чем",        U"без",
      U"кто",    U"тот",   U"про",   U"при",    U"над",   U"под",    U"после",      U"перед",
      U"через",  U"между", U"всё",   U"все",    U"всего", U"очень",  U"тоже",       U"также",
      U"только", U"когда", U"потом", U"сейчас", U"давай", U"сделай", U"пожалуйста", U"почему",
      U"the",    U"and",   U"for",   U"with",   U"this",  U"that",   U"are",        U"was"};
  return words;
}

// The Russian endings the stemming strips; the longest one that fits wins.
constexpr std::array<std::u32string_view, 43> kEndings{
    U"иями", U"ями", U"ами", U"ого", U"его", U"ому", U"ему", U"ыми", U"ими", U"ией", U"иях",
    U"ах",   U"ях",  U"ов",  U"ев",  U"ей",  U"ой",  U"ый",  U"ий",  U"ая",  U"яя",  U"ое",
    U"ее",   U"ую",  U"юю",  U"ом",  U"ем",  U"ам",  U"ям",  U"ть",  U"ся",  U"а",   U"я",
    U"о",    U"е",   U"ы",   U"и",   U"у",   U"ю",   U"ь",   U"й",   U"ешь", U"ет"};
constexpr std::size_t kMinTokenLength = 3;
// Counts the letters that must remain after stripping: "дома" has four and keeps its "а", since 1
// + 4 letters would be needed.
constexpr std::size_t kMinRussianStem = 4;
constexpr std::size_t kMinEnglishPlural = 5;

// Letters (Alphabetic) and numbers (Nd, Nl, No) make tokens; all else cuts.
bool is_token_char(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool all_ascii_digits(const std::u32string& token) {
  return std::all_of(token.begin(), token.end(), [](char32_t c) { return c >= U'0' && c <= U'9'; });
}

bool has_lowercase_cyrillic(const std::u32string& token) {
  // "ё" (U+0451) lies outside the range from "а" to "я" (U+0430 to U+044F), so it needs its own
  // test. Capitals do not count; the token has to be lowercased first.
  return std::any_of(token.begin(), token.end(),
                     [](char32_t c) { return (c >= U'а' && c <= U'я') || c == kYo; });
}

// Strips at most one ending. "книгами" has 7 letters and ends in both "и" and "ами"; the longer
// one still leaves 4, so the stem is "книг". Without lowercase Cyrillic only a plural "s" goes:
// "notes" becomes "note", while "class" keeps its double "s" and "bus" is too short.
std::u32string stem(std::u32string token) {
  if (has_lowercase_cyrillic(token)) {
    std::size_t longest = 0;
    for (const std::u32string_view ending : kEndings)
      if (ending.size() > longest && token.size() >= ending.size() + kMinRussianStem &&
          std::u32string_view(token).ends_with(ending))
        longest = ending.size();
    token.resize(token.size() - longest);
  } else if (token.size() >= kMinEnglishPlural && token.back() == U's' &&
             token[token.size() - 2] != U's') {
    token.pop_back();
  }
  return token;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // Two-byte form, for example "ё": 0x451 >> 6 is 0x11 and its low six bits are 0x11, which
    // gives D1 91.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (const char32_t c : text) append_utf8(out, c);
  return out;
}

std::u32string to_utf32(std::string_view text) {
  std::u32string out;
  while (!text.empty()) {
    const Utf8Char c = next_char(text);
    out += c.cp;
    text.remove_prefix(c.size);
  }
  return out;
}

void append_term(std::string& out, std::u32string_view stem) {
  if (!out.empty()) out += " OR ";
  // The quotes make FTS5 read the stem as text, so a word such as "near" is not taken for an
  // operator. Nothing is escaped here: stems from query_stems hold no quote.
  out += '"';
  out += to_utf8(stem);
  out += "\"*";
}

}  // namespace

std::vector<std::string> query_stems(std::string_view query, MatchOptions options) {
  std::vector<std::string> stems;
  std::unordered_set<std::u32string> seen;
  std::u32string token;
  // Takes the token gathered so far through the rules; false once enough
  // stems are found.
  const auto take = [&]() {
    if (token.empty()) return true;
    std::u32string word = platform::unicode_lower(token);
    token.clear();
    // Folding comes before the stop words, the stemming and the duplicate check, so both spellings
    // of a word end as one stem.
    if (options.fold_yo) std::replace(word.begin(), word.end(), kYo, kYe);
    // Length is counted in characters, and plain digits are exempt: "ok" is dropped, "42" stays.
    if (word.size() < kMinTokenLength && !all_ascii_digits(word)) return true;
    if (stop_words().contains(word)) return true;
    std::u32string stemmed = stem(std::move(word));
    // Duplicates are judged after stemming, so "note notes" gives one stem and uses up one place
    // of the limit.
    if (seen.insert(stemmed).second) stems.push_back(to_utf8(stemmed));
    return stems.size() < options.max_stems;
  };
  // The limit is otherwise tested only after a stem has been added, so a limit of 0 would still
  // let one through.
  if (options.max_stems == 0) return stems;
  while (!query.empty()) {
    const Utf8Char c = next_char(query);
    query.remove_prefix(c.size);
    if (is_token_char(c.cp)) {
      token += c.cp;
    } else if (!take()) {
      return stems;
    }
  }
  // A query that ends inside a word has no cut after it, so the last token is taken here.
  take();
  return stems;
}

std::string match_expression(const std::vector<std::string>& stems, bool yo_variants) {
  std::string out;
  for (const std::string& text : stems) {
    const std::u32string stem = to_utf32(text);
    append_term(out, stem);
    if (!yo_variants) continue;
    std::size_t variants = 0;
    for (std::size_t i = 0; i < stem.size() && variants < kMaxYoVariants; ++i) {
      if (stem[i] != kYe) continue;
      // Each variant starts again from the plain stem and changes one letter: "елен" gives "ёлен"
      // and "елён", never both at once. With the default limits that makes at most 32 * (1 + 4) =
      // 160 terms.
      std::u32string variant = stem;
      variant[i] = kYo;
      append_term(out, variant);
      ++variants;
    }
  }
  return out;
}

std::string match_expression_for(std::string_view query, MatchOptions options) {
  return match_expression(query_stems(query, options), options.fold_yo);
}

}  // namespace zendrik::memory_store

// The whole-character cuts, the full Unicode lower case, the OS-error text
// and the SHA-256 digest of the platform.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/os_error.h"
#include "platform/sha256.h"
#include "platform/text.h"

namespace zendrik::platform {
namespace {

TEST(CutUtf8, KeepsOnlyWholeCharactersWithinTheLimit) {
  struct Row {
    std::string text;
    std::size_t limit;
    std::string kept;
  };
  const Row rows[] = {
      {"abc", 5, "abc"},
      {"abc", 2, "ab"},
      {"abc", 0, ""},
      {"a\xD0\xB6", 2, "a"},            // ж would end at byte 3
      {"a\xD0\xB6", 3, "a\xD0\xB6"},    // exactly at the limit
      {"\xE2\x80\xA6x", 2, ""},         // … of three bytes
      {"ab\xF0\x9F\x98\x80", 5, "ab"},  // four-byte emoji
      {"ab\xF0\x9F\x98\x80z", 6, "ab\xF0\x9F\x98\x80"},
      {"ab\x80\x80\x80x", 4, "ab\x80\x80"},  // stray bytes count one by one
      {"a\xE2\x80", 2, "a\xE2"},             // a cut-short sequence too
  };
  for (const auto& row : rows)
    EXPECT_EQ(cut_utf8(row.text, row.limit), row.kept) << row.text << " " << row.limit;
}

TEST(CutUtf8, TheOtherCutsKeepWholeCharacters) {
  enum class Cut { front, first_chars, last_chars };
  struct Row {
    Cut cut;
    std::string text;
    std::size_t limit;
    std::string kept;
  };
  const Row rows[] = {
      // The last bytes, starting at a character.
      {Cut::front, "abc", 5, "abc"},
      {Cut::front, "abc", 2, "bc"},
      {Cut::front, "abc", 0, ""},
      {Cut::front, "\xD0\xB6z", 2, "z"},           // ж would start before the cut
      {Cut::front, "\xD0\xB6z", 3, "\xD0\xB6z"},   // exactly at the limit
      {Cut::front, "x\xF0\x9F\x98\x80z", 3, "z"},  // four-byte emoji
      {Cut::front, "ab\x80\x80\x80", 2, ""},       // stray continuation bytes go too
      // Characters, not bytes.
      {Cut::first_chars, "abc", 5, "abc"},
      {Cut::first_chars, "abc", 0, ""},
      {Cut::first_chars, "\xD0\xB6\xD0\xB6\xD0\xB6", 2, "\xD0\xB6\xD0\xB6"},
      {Cut::first_chars, "a\xF0\x9F\x98\x80z", 2, "a\xF0\x9F\x98\x80"},
      {Cut::first_chars,
       "\x80\x80"
       "ab",
       1,
       "\x80\x80"
       "a"},  // no start, no character
      {Cut::last_chars, "abc", 5, "abc"},
      {Cut::last_chars, "abc", 0, ""},
      {Cut::last_chars, "\xD0\xB6\xD0\xB6\xD0\xB6", 2, "\xD0\xB6\xD0\xB6"},
      {Cut::last_chars, "a\xF0\x9F\x98\x80z", 2, "\xF0\x9F\x98\x80z"},
      {Cut::last_chars,
       "\x80"
       "ab",
       2,
       "\x80"
       "ab"},  // two characters: all kept
      {Cut::last_chars,
       "\x80"
       "ab",
       1, "b"},
  };
  for (const auto& row : rows) {
    std::string_view kept;
    switch (row.cut) {
      case Cut::front: kept = cut_utf8_front(row.text, row.limit); break;
      case Cut::first_chars: kept = first_chars(row.text, row.limit); break;
      case Cut::last_chars: kept = last_chars(row.text, row.limit); break;
    }
    EXPECT_EQ(kept, row.kept) << static_cast<int>(row.cut) << " " << row.text << " " << row.limit;
  }
}

TEST(UnicodeLower, FullMappingInBothForms) {
  const std::pair<std::string, std::string> rows[] = {
      {"Zeta", "zeta"},           {"ÀÉÎ", "àéî"}, {"ПРИВЕТ Ёлка", "привет ёлка"},
      {"\xC4\xB0", "i\xCC\x87"},   // İ lowers to i + combining dot above
      {"ΟΔΟΣ", "οδο\xCF\x82"},     // a final sigma at the end
      {"A\xFF", "a\xEF\xBF\xBD"},  // ill-formed bytes are repaired first
  };
  for (const auto& [text, lower] : rows) EXPECT_EQ(unicode_lower(text), lower) << text;
  EXPECT_EQ(unicode_lower(std::u32string_view(U"ЁЛКА")), U"ёлка");
}

TEST(OsErrorText, SystemMessageAndNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(std::error_code(EACCES, std::system_category())),
            "Permission denied (os error 13)");
}

TEST(Sha256Hex, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256Stream, PiecesGiveTheDigestOfTheWhole) {
  std::string bytes(200'003, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + i / 255);
  for (const std::size_t piece :
       {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65'536}, bytes.size()}) {
    Sha256Stream stream;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
      stream.update(std::string_view(bytes).substr(at, piece));
    EXPECT_EQ(stream.hex(), sha256_hex(bytes)) << piece;
  }
  Sha256Stream nothing;
  EXPECT_EQ(nothing.hex(), sha256_hex(""));
}

}  // namespace
}  // namespace zendrik::platform

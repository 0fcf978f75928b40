// The full Unicode lower case, through ICU's root locale.
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/ustring.h>

#include "platform/text.h"

namespace zendrik::platform {

std::u32string unicode_lower(std::u32string_view text) {
  const std::u32string original(text);
  UErrorCode status = U_ZERO_ERROR;
  std::u16string utf16(text.size() * 2, u'\0');
  int32_t length = 0;
  u_strFromUTF32(reinterpret_cast<UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()),
                 &length, reinterpret_cast<const UChar32*>(text.data()),
                 static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return original;
  utf16.resize(static_cast<std::size_t>(length));
  // A lower case is at most three times as long as its source.
  std::u16string lower(utf16.size() * 3 + 1, u'\0');
  status = U_ZERO_ERROR;
  const int32_t lower_length =
      u_strToLower(reinterpret_cast<UChar*>(lower.data()), static_cast<int32_t>(lower.size()),
                   reinterpret_cast<const UChar*>(utf16.data()), length, "", &status);
  if (U_FAILURE(status)) return original;
  lower.resize(static_cast<std::size_t>(lower_length));
  std::u32string out(lower.size(), U'\0');
  status = U_ZERO_ERROR;
  u_strToUTF32(reinterpret_cast<UChar32*>(out.data()), static_cast<int32_t>(out.size()), &length,
               reinterpret_cast<const UChar*>(lower.data()), lower_length, &status);
  if (U_FAILURE(status)) return original;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string unicode_lower(std::string_view utf8) {
  // ASCII text, the common case of file names, needs no conversion.
  bool ascii = true;
  for (const char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return ascii_lower(utf8);
  // Straight from UTF-8 to UTF-8, with no UTF-16 copy in between.
  const std::string repaired = is_valid_utf8(utf8) ? std::string() : lossy_utf8(utf8);
  const std::string_view valid = repaired.empty() ? utf8 : std::string_view(repaired);
  std::string out;
  out.reserve(valid.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0,
                            icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())),
                            sink, nullptr, status);
  if (U_FAILURE(status)) return std::string(valid);
  return out;
}

}  // namespace zendrik::platform

#include "web_content/decode.h"

#include <iconv.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <memory>

#include "platform/text.h"
#include "web_content/html_document.h"

namespace zendrik::web_content {
namespace {

// The page's own declaration is looked for only this far into the body.
constexpr std::size_t kMetaPrescanBytes = 4096;

// The encoding a <meta charset> names. Such a declaration was read as ASCII,
// so an encoding that is not ASCII-compatible cannot be right: UTF-16 is
// taken as UTF-8 and x-user-defined as windows-1252, as browsers do.
const Encoding* meta_encoding(std::string_view body) {
  const std::string head = platform::lossy_utf8(body.substr(0, kMetaPrescanBytes));
  const HtmlDocument document(head);
  static const Selector kMetaCharset("meta[charset]");
  const GumboNode* meta = document.first(kMetaCharset);
  if (meta == nullptr) return nullptr;
  const Encoding* encoding = encoding_for_label(attribute_of(meta, "charset").value_or(""));
  if (encoding == &utf16le_encoding() || encoding == &utf16be_encoding()) return &utf8_encoding();
  if (encoding != nullptr && encoding->decoder == Decoder::kUserDefined)
    return &windows1252_encoding();
  return encoding;
}

std::string_view trim_quotes(std::string_view text) {
  while (!text.empty() && (text.front() == '\'' || text.front() == '"')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\'' || text.back() == '"')) text.remove_suffix(1);
  return text;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string decode_user_defined(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    append_utf8(out, byte < 0x80 ? char32_t{byte} : static_cast<char32_t>(0xF780 + byte - 0x80));
  }
  return out;
}

// Every malformed or unmapped sequence becomes one U+FFFD (ICU's default
// would give U+001A for an unmapped byte of some single-byte tables). In
// gb18030 (the context is non-null) a lone byte 0x80 is the euro sign.
void to_replacement_character(const void* context, UConverterToUnicodeArgs* args, const char* bytes,
                              int32_t length, UConverterCallbackReason reason, UErrorCode* error) {
  if (reason > UCNV_IRREGULAR) return;
  *error = U_ZERO_ERROR;
  const bool euro = context != nullptr && length == 1 && bytes[0] == '\x80';
  const UChar replacement = euro ? 0x20AC : 0xFFFD;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, error);
}

// ICU's gb18030 table predates GB18030-2022, which gave 19 two-byte codes
// real characters in place of private-use ones; browsers decode them so.
// Each pair is (ICU's private-use code point, the character), all three
// UTF-8 bytes long, so the output is corrected in place.
constexpr std::pair<char16_t, char16_t> kGb18030Updates[] = {
    {0xE5E5, 0x3000}, {0xE78D, 0xFE10}, {0xE78E, 0xFE12}, {0xE78F, 0xFE11}, {0xE790, 0xFE13},
    {0xE791, 0xFE14}, {0xE792, 0xFE15}, {0xE793, 0xFE16}, {0xE794, 0xFE17}, {0xE795, 0xFE18},
    {0xE796, 0xFE19}, {0xE81E, 0x9FB4}, {0xE826, 0x9FB5}, {0xE82B, 0x9FB6}, {0xE82C, 0x9FB7},
    {0xE832, 0x9FB8}, {0xE843, 0x9FB9}, {0xE854, 0x9FBA}, {0xE864, 0x9FBB},
};

void update_gb18030(std::string& text) {
  // The private-use code points above all begin with the UTF-8 byte 0xEE.
  for (std::size_t at = text.find('\xEE'); at != std::string::npos && at + 2 < text.size();
       at = text.find('\xEE', at + 1)) {
    const char32_t cp = (char32_t{0xE} << 12) |
                        (char32_t(static_cast<unsigned char>(text[at + 1]) & 0x3F) << 6) |
                        (char32_t(static_cast<unsigned char>(text[at + 2]) & 0x3F));
    for (const auto& [from, to] : kGb18030Updates) {
      if (cp != from) continue;
      std::string replacement;
      append_utf8(replacement, to);
      text.replace(at, 3, replacement);
      break;
    }
  }
}

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

std::string decode_icu(std::string_view converter_name, std::string_view bytes,
                       bool gb18030 = false) {
  UErrorCode error = U_ZERO_ERROR;
  const Converter source(ucnv_open(std::string(converter_name).c_str(), &error));
  if (U_FAILURE(error)) return platform::lossy_utf8(bytes);
  const Converter target(ucnv_open("UTF-8", &error));
  if (U_FAILURE(error)) return platform::lossy_utf8(bytes);
  ucnv_setToUCallBack(source.get(), to_replacement_character, gb18030 ? &kGb18030Updates : nullptr,
                      nullptr, nullptr, &error);
  // Three bytes of UTF-8 per input byte hold every single- and double-byte
  // encoding; the rare longer result grows the buffer and goes on.
  std::string out(bytes.size() * 3 + 16, '\0');
  char* target_at = out.data();
  const char* source_at = bytes.data();
  UChar pivot[4096];
  UChar* pivot_source = pivot;
  UChar* pivot_target = pivot;
  bool reset = true;
  for (;;) {
    error = U_ZERO_ERROR;
    ucnv_convertEx(target.get(), source.get(), &target_at, out.data() + out.size(), &source_at,
                   bytes.data() + bytes.size(), pivot, &pivot_source, &pivot_target,
                   pivot + std::size(pivot), reset, true, &error);
    reset = false;
    if (error != U_BUFFER_OVERFLOW_ERROR) break;
    const std::size_t written = static_cast<std::size_t>(target_at - out.data());
    out.resize(out.size() * 2);
    target_at = out.data() + written;
  }
  out.resize(static_cast<std::size_t>(target_at - out.data()));
  if (U_FAILURE(error)) return platform::lossy_utf8(bytes);
  return out;
}

// glibc iconv, for the one encoding ICU's data lacks. ISO-8859-16 maps every
// byte, so nothing here is malformed; an unexpected refusal still gives
// U+FFFD for that byte.
std::string decode_iconv(std::string_view converter_name, std::string_view bytes) {
  const iconv_t converter = iconv_open("UTF-8", std::string(converter_name).c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return platform::lossy_utf8(bytes);
  std::string out(bytes.size() * 3 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  char* out_at = out.data();
  std::size_t out_left = out.size();
  while (in_left > 0) {
    if (iconv(converter, &in, &in_left, &out_at, &out_left) != static_cast<std::size_t>(-1)) break;
    if (out_left < 3) break;
    for (const char c : platform::kReplacementCharacterUtf8) *out_at++ = c;
    out_left -= 3;
    ++in;
    --in_left;
  }
  iconv_close(converter);
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace

std::optional<std::string_view> header_charset(std::string_view content_type) {
  while (!content_type.empty()) {
    const std::size_t semicolon = content_type.find(';');
    const std::string_view parameter = platform::trim(content_type.substr(0, semicolon));
    content_type = semicolon == std::string_view::npos ? std::string_view{}
                                                       : content_type.substr(semicolon + 1);
    const std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos) continue;
    if (!platform::equals_ignoring_ascii_case(parameter.substr(0, equals), "charset")) continue;
    return trim_quotes(platform::trim(parameter.substr(equals + 1)));
  }
  return std::nullopt;
}

EncodingChoice choose_encoding(std::string_view body, std::string_view content_type) {
  if (body.starts_with("\xEF\xBB\xBF")) return {&utf8_encoding(), 3};
  if (body.starts_with("\xFF\xFE")) return {&utf16le_encoding(), 2};
  if (body.starts_with("\xFE\xFF")) return {&utf16be_encoding(), 2};
  // A charset parameter decides even when its value is empty or unknown.
  if (const auto label = header_charset(content_type)) {
    const Encoding* encoding = encoding_for_label(*label);
    return {encoding != nullptr ? encoding : &utf8_encoding(), 0};
  }
  const Encoding* encoding = meta_encoding(body);
  return {encoding != nullptr ? encoding : &utf8_encoding(), 0};
}

std::string decode_with(const Encoding& encoding, std::string_view bytes) {
  switch (encoding.decoder) {
    case Decoder::kUtf8: return platform::lossy_utf8(bytes);
    case Decoder::kIcu: return decode_icu(encoding.converter, bytes);
    case Decoder::kGb18030: {
      std::string text = decode_icu(encoding.converter, bytes, true);
      update_gb18030(text);
      return text;
    }
    case Decoder::kUserDefined: return decode_user_defined(bytes);
    case Decoder::kIconv: return decode_iconv(encoding.converter, bytes);
    case Decoder::kReplacement:
      return bytes.empty() ? std::string() : std::string(platform::kReplacementCharacterUtf8);
  }
  return platform::lossy_utf8(bytes);
}

std::string decode(std::string_view body, std::string_view content_type) {
  const EncodingChoice choice = choose_encoding(body, content_type);
  return decode_with(*choice.encoding, body.substr(choice.skip));
}

}  // namespace zendrik::web_content

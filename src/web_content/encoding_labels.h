// The character encodings of web pages, by the labels pages and servers use
// for them (the WHATWG Encoding Standard's table), and how each is decoded.
#pragma once

#include <span>
#include <string_view>

namespace zendrik::web_content {

// How the bytes of an encoding become text.
enum class Decoder {
  kUtf8,         // the platform's lossy UTF-8 decoder
  kIcu,          // an ICU converter, by `converter`
  kGb18030,      // ICU's gb18030 with the later mappings browsers use (decode.cpp)
  kUserDefined,  // x-user-defined: 0x80-0xFF become U+F780-U+F7FF
  kIconv,        // glibc iconv, by `converter` (ISO-8859-16, absent from ICU's data)
  kReplacement,  // a non-empty body is one U+FFFD
};

struct Encoding {
  // The encoding's name, as TextDecoder.encoding spells it, lower-cased.
  std::string_view name;
  Decoder decoder;
  // ICU's or iconv's name of the converter; empty for the others.
  std::string_view converter;
};

struct EncodingLabel {
  std::string_view label;
  const Encoding* encoding;
};

// Every label of the table, lower-case.
std::span<const EncodingLabel> encoding_labels();

// The encoding of a label: ASCII white space around it is ignored and ASCII
// letters match in either case. Nothing for a label the table lacks.
const Encoding* encoding_for_label(std::string_view label);

// The encodings decode() names directly.
const Encoding& utf8_encoding();
const Encoding& utf16le_encoding();
const Encoding& utf16be_encoding();
const Encoding& windows1252_encoding();

}  // namespace zendrik::web_content

// Strict base64 (RFC 4648) with the standard and the URL-safe alphabets on
// one decoder: only the alphabet's symbols, no white space, padding exactly
// where the encoder puts it (or none at all), and zero bits beyond the last
// whole byte, so every text has one decoding and every byte string one text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zendrik::platform {

enum class Base64Alphabet {
  standard,  // A-Z a-z 0-9 + /
  url_safe,  // A-Z a-z 0-9 - _
};

enum class Base64Padding {
  required,  // the length is a multiple of 4, '=' fills the last group
  absent,    // no '=' anywhere, the last group is 2 to 4 symbols
};

// Which rule a text broke, the offending byte and its offset in the text.
struct Base64Error {
  enum class Rule {
    invalid_symbol,       // a byte outside the alphabet (or '=' not at the end)
    invalid_length,       // a length no encoder writes
    invalid_padding,      // '=' missing, extra, or followed by a symbol
    invalid_last_symbol,  // the last symbol carries nonzero bits past the data
  };
  Rule rule = Rule::invalid_symbol;
  unsigned char byte = 0;  // 0 for invalid_length
  std::size_t offset = 0;  // the text's length for invalid_length
};

// Characters the encoding of `size` bytes takes.
std::size_t base64_encoded_size(std::size_t size, Base64Padding padding);

// Writes the encoding of `bytes` at `out`, which has room for
// base64_encoded_size(bytes.size(), padding) characters. Where the processor
// has AVX2, 24 bytes a step (about 9 GB/s, against about 1 GB/s a byte at a
// time): megabyte pieces such as a model stream's chunks take well under a
// millisecond.
void encode_base64_to(char* out, std::string_view bytes, Base64Alphabet alphabet,
                      Base64Padding padding);

// Appends the encoding of `bytes` to `out` (one growth, no temporary).
void append_base64(std::string& out, std::string_view bytes,
                   Base64Alphabet alphabet = Base64Alphabet::standard,
                   Base64Padding padding = Base64Padding::required);

std::string encode_base64(std::string_view bytes,
                          Base64Alphabet alphabet = Base64Alphabet::standard,
                          Base64Padding padding = Base64Padding::required);

// Decodes a text that follows every rule above; the first broken rule (in
// reading order, the length before everything else) is the error.
[[nodiscard]] std::expected<std::string, Base64Error> decode_base64(
    std::string_view text, Base64Alphabet alphabet = Base64Alphabet::standard,
    Base64Padding padding = Base64Padding::required);

}  // namespace zendrik::platform

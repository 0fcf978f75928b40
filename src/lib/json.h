// JSON reading and writing shared by every area. All JSON text that enters
// the program goes through parse_json, all JSON text it writes through the
// writer below; sizes, hashes and byte limits are measured on the text of
// to_sorted_json.
#pragma once

#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace zendrik {

// Deepest nesting of arrays and objects parse_json accepts: 512 nested
// containers parse, 513 are refused. Boost.JSON's own default (32) is too low
// for documents written by other programs.
inline constexpr std::size_t kJsonMaxDepth = 512;

// Parses one strict JSON document (no comments, no trailing commas, UTF-8
// only; white space around the value is allowed). Doubles are converted
// exactly (the nearest double to the decimal text). A number too large for a
// double is refused; one too small becomes zero. The error is a readable
// English sentence with the line and column (in bytes) of the fault.
[[nodiscard]] std::expected<boost::json::value, std::string> parse_json(std::string_view text);

// The same, with the value's memory from `storage` (an arena for a value
// that lives only briefly, say).
[[nodiscard]] std::expected<boost::json::value, std::string> parse_json(
    std::string_view text, boost::json::storage_ptr storage);

// Why a text is not one JSON document: parse_json's sentence, and the
// offset of the byte at which the reader stopped (the text's size when it
// ran out of text).
struct JsonSyntaxError {
  std::string text;
  std::size_t offset = 0;
};

// parse_json, with the reader's stop offset on failure.
[[nodiscard]] std::expected<boost::json::value, JsonSyntaxError> parse_json_located(
    std::string_view text);

// parse_json for documents whose objects must name each member once: an
// object with a repeated key (compared byte for byte after unescaping) is
// refused as "repeated object member at line L column C" instead of keeping
// the last value as parse_json does.
[[nodiscard]] std::expected<boost::json::value, std::string> parse_json_unique_keys(
    std::string_view text);

// Compact JSON text (no white space) with the members of every object, at
// every depth, ordered by the bytes of their keys. Doubles are written in
// their shortest round-trip form ("0.1", "1.0", "1e300", "-0.0", "1.5e-7");
// integers exactly; strings escape '"', '\\' and U+0000-001F only. A
// non-finite double (which JSON cannot express) is written as null.
std::string to_sorted_json(const boost::json::value& value);

// The same writer with object members in their stored (insertion) order.
std::string to_json(const boost::json::value& value);

// to_json's text appended to `out`, for a caller that writes the JSON into
// a larger text (and may reserve room for it beforehand).
void append_json(std::string& out, const boost::json::value& value);

// One JSON string literal, quotes included, escaped as the writer escapes
// the strings of a value.
std::string to_json_string(std::string_view text);

// The same texts appended to `out`, for frames assembled in one buffer
// whose size is known in advance.
void append_sorted_json(std::string& out, const boost::json::value& value);
void append_json_string(std::string& out, std::string_view text);

// Whether the writer copies `text` unchanged between its quotes: no byte
// below 0x20, no '"' and no '\\'. Such a text may be written as it is.
bool json_string_is_plain(std::string_view text);

}  // namespace zendrik

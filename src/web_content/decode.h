// The text of a fetched page: its character encoding chosen from the
// byte-order mark, the Content-Type header and the page's own
// <meta charset>, as browsers choose it, and the body decoded with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "web_content/encoding_labels.h"

namespace zendrik::web_content {

// The encoding decode() uses for the body, and how many leading bytes (a
// byte-order mark) it skips.
struct EncodingChoice {
  const Encoding* encoding;
  std::size_t skip;
};

// The encoding of a body: a byte-order mark wins; then the header's charset
// parameter (an unknown or empty one means UTF-8, the page is not asked);
// then the charset of the first <meta charset> within the first 4,096 bytes;
// else UTF-8. `content_type` is the header's value, lower-cased by the
// caller, possibly empty.
EncodingChoice choose_encoding(std::string_view body, std::string_view content_type);

// The value of the first charset parameter of a Content-Type value (blanks,
// then quotes around it removed); nothing when no parameter is named
// "charset" (in any case) directly before its "=".
std::optional<std::string_view> header_charset(std::string_view content_type);

// The bytes decoded with one encoding; malformed sequences become U+FFFD.
std::string decode_with(const Encoding& encoding, std::string_view bytes);

// The body as UTF-8 text. Never fails.
std::string decode(std::string_view body, std::string_view content_type);

}  // namespace zendrik::web_content

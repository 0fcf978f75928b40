// How the memory index reads text: the readable text of a chat message, the
// white-space clean-up, and the cutting into pieces of bounded length.
// Lengths are counted in characters (Unicode scalar values), not bytes;
// "white space" is the Unicode White_Space property.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

namespace zendrik::memory_store {

inline constexpr std::size_t kPieceLength = 1200;
// A cut at a separator must leave a piece longer than this.
inline constexpr std::size_t kMinCutLength = 400;

// The text of a message's "apiContent" (when that member exists) or
// "content": a string as it is; an array's strings and its objects' "text"
// strings joined with "\n"; anything else empty. Blocks opened by "<think>"
// or "<zendrik-…" are removed through their closing tag (an unclosed one
// drops the rest of the text), then the result is tidied. A message that is
// not an object has no text.
std::string message_text(const boost::json::value& message);

// Runs of white space inside a line become one space, lines are trimmed,
// runs of blank lines become one, and the whole is trimmed. "\r\n" counts as
// a line end.
std::string tidy(std::string_view text);

// The text cut into pieces of at most kPieceLength characters, preferring to
// end a piece at the last paragraph break, else line break, else ". " of its
// window; pieces are trimmed and empty ones dropped.
std::vector<std::string> pieces(std::string_view text);

}  // namespace zendrik::memory_store

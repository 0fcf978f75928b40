// The lenient reading of a one-shot loopback server (the browser sign-in's
// way back), beside the exact reader of request.h: the request is whatever
// one read of the connection brings, cut at a fixed size, and only the
// target on its first line counts. A browser's redirect fits in one read; a
// request that does not is read no further, and nothing in it is refused.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zendrik::loopback_http {

// One read of an accepted connection: at most `max_bytes`, "" at the end of
// the stream, or the system's error text. On a blocking socket it waits for
// the first byte, so a caller that must stay stoppable waits until the
// connection is readable first.
[[nodiscard]] std::expected<std::string, std::string> read_once(int connection,
                                                                std::size_t max_bytes);

// The request target: the second word of the first line (the bytes before
// the first line feed), words split on ASCII white space (space, \t, \n, \v,
// \f, \r). None when the line has fewer than two words.
std::optional<std::string> first_line_target(std::string_view bytes);

}  // namespace zendrik::loopback_http

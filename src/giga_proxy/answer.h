// Translation of GigaChat chat-completion answers, whole or one stream line
// at a time, into the OpenAI form: "function_call" becomes "tool_calls" with
// string arguments and call identifiers, and the text is cleaned.
#pragma once

#include "giga_proxy/content_filter.h"

#include <boost/json/value.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace zendrik::giga_proxy {

// Milliseconds since the Unix epoch; tool-call identifiers carry it.
using Clock = std::uint64_t (*)();

// The system clock in milliseconds since the Unix epoch.
std::uint64_t now_ms();

// Translates every choice of `answer` in place. `key` is "message" for a
// whole answer and "delta" for a stream chunk. `counter` counts the tool-call
// identifiers made for the answer (start it at 0); `state` is the answer's
// text state. Members this translation does not name are left untouched.
void translate_choices(boost::json::value& answer, std::string_view key, std::uint64_t& counter,
                       ContentFilter& state, Clock clock = now_ms);

// The line to send in place of one line of GigaChat's event stream (given
// without its line end). Only "data:" lines with a JSON payload change; the
// caller adds the line feed.
std::string translate_sse_line(std::string_view line, std::uint64_t& counter, ContentFilter& state,
                               Clock clock = now_ms);

// Undoes the extra escaping GigaChat puts into argument strings, at every
// depth of arrays and objects.
boost::json::value unescape_arguments(boost::json::value value);

}  // namespace zendrik::giga_proxy

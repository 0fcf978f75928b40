// Text helpers for the command channel: JavaScript string literals and the
// JSON texts that travel between the page and the shell.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "lib/reply.h"

namespace zendrik::shell {

// `text` as one double-quoted JavaScript string literal: quotes,
// backslashes, control characters, U+2028 and U+2029 escaped.
std::string js_string_literal(std::string_view text);

struct IpcRequest {
  std::string cmd;
  boost::json::value args;  // null when not given
};

// Parses the relay's message text {"cmd": text, "args": value}.
[[nodiscard]] std::expected<IpcRequest, std::string> parse_ipc_request(std::string_view text);

// {"ok":true,"value":…} or {"ok":false,"error":…}.
std::string reply_text(const Answer& answer);

}  // namespace zendrik::shell

/*
 * Carries text between the page's script and the shell. parse_ipc_request checks what comes in,
 * reply_text writes the answer going out, and js_string_literal quotes text for use inside a
 * script. The three share no state.
 */
#include "shell/js_text.h"

#include <fmt/format.h>
#include <boost/json.hpp>

#include "lib/json.h"

namespace zendrik::shell {

std::string js_string_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      // This escape is JavaScript, not JSON: byte 0x01 becomes \x01, which a JSON parser refuses.
      out += fmt::format("\\x{:02x}", c);
    } else if (c == 0xE2 && i + 2 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      // The UTF-8 bytes E2 80 A8 and E2 80 A9 are U+2028 and U+2029, which ended the line inside a
      // string literal before ES2019. The index skips two bytes, and the loop's own step takes the
      // third.
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

[[nodiscard]] std::expected<IpcRequest, std::string> parse_ipc_request(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return std::unexpected("the request is not a JSON object");
  auto& o = parsed->as_object();
  const auto* cmd = o.if_contains("cmd");
  if (!cmd || !cmd->is_string()) return std::unexpected("the request names no command");
  IpcRequest request{std::string(cmd->get_string()), nullptr};
  // Moved out of the parsed tree, which is dropped on return.
  if (auto* args = o.if_contains("args")) request.args = std::move(*args);
  return request;
}

std::string reply_text(const Answer& answer) {
  // Built by hand: a large value is serialised once, never copied.
  std::string out = answer.ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
  append_json(out, answer.value);
  out += '}';
  return out;
}

}  // namespace zendrik::shell

// The shapes of tool results: those of an MCP tool result, so that the
// engine treats built-in tools and MCP tools alike.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace zendrik::agent_kernel {

inline constexpr std::string_view kToolRefusedPrefix = "Инструмент отказал в выполнении: ";
inline constexpr std::string_view kToolRefusedBlank =
    "Инструмент отказал в выполнении; проверьте путь и параметры.";
// How many characters of a tool's error text the error result keeps.
inline constexpr std::size_t kToolErrorChars = 600;

// {"content":[{"type":"text","text": the compact JSON text of value}]}
boost::json::value tool_text_result(const boost::json::value& value);
// The text result plus "structuredContent": structured.
boost::json::value tool_structured_result(const boost::json::value& value,
                                          const boost::json::value& structured);
// {"content":[{"type":"text","text": M}],"isError":true}: M is the prefix and
// the first 600 characters of the trimmed text, or the fixed sentence when
// nothing is left of it.
boost::json::value tool_error_result(std::string_view text);

}  // namespace zendrik::agent_kernel

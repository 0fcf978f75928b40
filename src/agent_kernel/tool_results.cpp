/*
 * Wraps tool values and errors in the content shape of MCP results. Each of the three builders
 * starts from the same one-item text result and adds at most one further field.
 */
#include "agent_kernel/tool_results.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "lib/json.h"
#include "platform/text.h"

namespace zendrik::agent_kernel {

namespace json = boost::json;

namespace {

json::object text_content(std::string text) {
  json::object item;
  item["type"] = "text";
  item["text"] = std::move(text);
  json::object result;
  result["content"] = json::array{std::move(item)};
  return result;
}

}  // namespace

json::value tool_text_result(const json::value& value) {
  return text_content(to_sorted_json(value));
}

json::value tool_structured_result(const json::value& value, const json::value& structured) {
  json::object result = text_content(to_sorted_json(value));
  result["structuredContent"] = structured;
  return result;
}

json::value tool_error_result(std::string_view text) {
  // Trimming comes before the cut, so leading blanks do not use up the 600 characters and a text
  // of blanks alone gets the fixed sentence. The prefix is not counted in the limit.
  const std::string_view trimmed = platform::trim(text);
  json::object result = text_content(
      trimmed.empty() ? std::string(kToolRefusedBlank)
                      : std::string(kToolRefusedPrefix) +
                            std::string(platform::first_chars(trimmed, kToolErrorChars)));
  result["isError"] = true;
  return result;
}

}  // namespace zendrik::agent_kernel

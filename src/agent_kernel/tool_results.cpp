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

std::string_view first_chars(std::string_view text, std::size_t max) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Each character starts with a byte that is not a continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == max) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

json::value tool_text_result(const json::value& value) {
  return text_content(to_sorted_json(value));
}

json::value tool_structured_result(const json::value& value, const json::value& structured) {
  json::object result = text_content(to_sorted_json(value));
  result["structuredContent"] = structured;
  return result;
}

json::value tool_error_result(std::string_view text) {
  const std::string_view trimmed = platform::trim(text);
  json::object result =
      text_content(trimmed.empty() ? std::string(kToolRefusedBlank)
                                   : std::string(kToolRefusedPrefix) +
                                         std::string(first_chars(trimmed, kToolErrorChars)));
  result["isError"] = true;
  return result;
}

}  // namespace zendrik::agent_kernel

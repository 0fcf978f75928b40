#include "auth/json_strings.h"

#include "platform/text.h"

#include <boost/json/value.hpp>

namespace zendrik::auth {

std::optional<std::string> first_string(std::span<const std::optional<std::string>> candidates) {
  for (const std::optional<std::string>& candidate : candidates) {
    if (candidate && !platform::is_blank(*candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> first_string(
    std::initializer_list<std::optional<std::string>> candidates) {
  return first_string(std::span(candidates.begin(), candidates.size()));
}

std::optional<std::string> nested_string(const boost::json::value& value,
                                         std::span<const std::string_view> keys) {
  const boost::json::value* current = &value;
  for (std::string_view key : keys) {
    const boost::json::object* object = current->if_object();
    if (object == nullptr) return std::nullopt;
    current = object->if_contains(key);
    if (current == nullptr) return std::nullopt;
  }
  if (const boost::json::string* text = current->if_string()) return std::string(*text);
  return std::nullopt;
}

std::optional<std::string> nested_string(const boost::json::value& value,
                                         std::initializer_list<std::string_view> keys) {
  return nested_string(value, std::span(keys.begin(), keys.size()));
}

}  // namespace zendrik::auth

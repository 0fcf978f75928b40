// Picking text values out of settings and JSON documents.
#pragma once

#include <boost/json/fwd.hpp>

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zendrik::auth {

// The first candidate that is present and not blank (Unicode White_Space),
// returned untrimmed; nothing when there is none.
std::optional<std::string> first_string(std::span<const std::optional<std::string>> candidates);
std::optional<std::string> first_string(
    std::initializer_list<std::optional<std::string>> candidates);

// Follows the keys one after the other through nested objects and gives the
// final value when it is a JSON string. A missing key, a step into something
// that is not an object, or a final value of another type gives nothing. With
// no keys the value itself is examined.
std::optional<std::string> nested_string(const boost::json::value& value,
                                         std::span<const std::string_view> keys);
std::optional<std::string> nested_string(const boost::json::value& value,
                                         std::initializer_list<std::string_view> keys);

}  // namespace zendrik::auth

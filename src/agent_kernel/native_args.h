// Small readers every native request kind shares: an error code made from a
// literal, and a required text argument.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace zendrik::agent_background {

inline constexpr std::string_view kInvalidRequest = "native_invalid_request";

// The error code made of that text.
std::unexpected<std::string> error(std::string_view code);

// The member's text when `value` is an object whose member `key` is a
// non-empty string; otherwise the code "native_invalid_request".
[[nodiscard]] std::expected<std::string, std::string> string(const boost::json::value& value,
                                                             std::string_view key);

// The member when `value` is an object that has it, else JSON null.
const boost::json::value& member(const boost::json::value& value, std::string_view key);

// A member that counts only when it is a non-negative JSON integer.
std::optional<std::uint64_t> unsigned_member(const boost::json::value& value, std::string_view key);
// A member that counts only when it is a string.
std::optional<std::string> string_member(const boost::json::value& value, std::string_view key);

}  // namespace zendrik::agent_background

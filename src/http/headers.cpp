/*
 * Checks header names and values before sending and searches header lists by name. Lookup and
 * removal both compare through same_name(), so remove_header() takes out whatever find_header()
 * would find, repeats included.
 */
#include "http/headers.h"

#include "platform/text.h"

#include <fmt/format.h>

#include <algorithm>

namespace zendrik::http {
namespace {

// Explicit ranges keep the answer independent of the locale; bytes from 0x80 up match nothing and
// are refused.
bool is_tchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// A name that is not a token may hold anything; it is shown with control and
// non-ASCII bytes escaped, and cut short.
std::string printable_name(std::string_view name) {
  // The cut counts bytes of the name, not of the output: an escaped byte takes four characters, so
  // the result can reach 64 * 4 + 3 = 259.
  constexpr std::size_t kShown = 64;
  std::string out;
  for (unsigned char c : name.substr(0, kShown)) {
    if (c >= 0x20 && c < 0x7f) {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("\\x{:02x}", c);
    }
  }
  if (name.size() > kShown) out += "...";
  return out;
}

}  // namespace

bool is_token(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return is_tchar(c); });
}

std::optional<std::string> header_problem(std::string_view name, std::string_view value) {
  if (!is_token(name)) {
    return fmt::format("header name \"{}\" is not a valid token", printable_name(name));
  }
  // The explicit length of 3 keeps the NUL in the search set; a plain literal would end before it
  // and let NUL through.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return fmt::format("header {} has a value with CR, LF or NUL", name);
  }
  return std::nullopt;
}

bool same_name(std::string_view a, std::string_view b) {
  return platform::equals_ignoring_ascii_case(a, b);
}

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    // The view points into the list, so it must not be used after the list is changed or
    // destroyed.
    if (same_name(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::size_t remove_header(Headers& headers, std::string_view name) {
  return std::erase_if(headers, [&](const auto& header) { return same_name(header.first, name); });
}

}  // namespace zendrik::http

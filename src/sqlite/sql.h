// SQL text as the program may hand it to SQLite: only a string literal of
// our own. The constructor runs at compile time, so a runtime string (an
// argument, a name from a file) cannot become SQL text; outside values reach
// SQLite only as bound parameters.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace zendrik::sqlite {

class Sql {
 public:
  consteval Sql(const char* text) : text_(text) {}  // NOLINT: implicit on purpose

  const char* c_str() const { return text_; }
  std::string_view view() const { return text_; }

 private:
  const char* text_;
};

// Success, or SQLite's own error text.
using Status = std::expected<void, std::string>;

}  // namespace zendrik::sqlite

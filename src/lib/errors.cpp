/*
 * Joins kind and message with a colon, escaping nothing in either.
 */
#include "lib/errors.h"

#include <fmt/format.h>

namespace zendrik {

std::string tagged_error(std::string_view kind, std::string_view message) {
  return fmt::format("{}:{}", kind, message);
}

}  // namespace zendrik

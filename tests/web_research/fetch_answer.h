// A fetch answer as text, so a failed comparison shows what was answered.
#pragma once

#include "lib/json.h"

#include <boost/json/object.hpp>

#include <expected>
#include <string>

namespace zendrik::test {

inline std::string shown_fetch(const std::expected<boost::json::object, std::string>& answer) {
  return answer ? to_json(*answer) : "error \"" + answer.error() + "\"";
}

}  // namespace zendrik::test

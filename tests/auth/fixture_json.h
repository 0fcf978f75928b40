// Reading the JSON fixtures of the account tests.
#pragma once

#include "lib/json.h"
#include "test_paths.h"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <fstream>
#include <sstream>
#include <string>

namespace zendrik::test {

inline boost::json::value auth_fixture(const std::string& name) {
  std::ifstream in(source_dir() / "tests" / "auth" / "fixtures" / name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = parse_json(text.str());
  if (!parsed) ADD_FAILURE() << name << ": " << parsed.error();
  return parsed ? *parsed : boost::json::value();
}

inline std::string text_of(const boost::json::value& v) {
  return v.is_string() ? std::string(v.get_string()) : std::string();
}

}  // namespace zendrik::test

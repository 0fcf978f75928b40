// Model-call records for the tests: a minimal valid one, and the same with
// members replaced.
#pragma once

#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace zendrik::test {

// A minimal valid record of run `run_id`.
boost::json::value minimal_record(std::string_view run_id = "run-1");

// minimal_record() with the members of `changes` (a JSON object text) set;
// a member set to the text "DELETE" is removed. Nested objects are merged.
boost::json::value record_with(std::string_view changes, std::string_view run_id = "run-1");

}  // namespace zendrik::test

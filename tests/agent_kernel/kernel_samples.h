// Minimal valid kernel payloads of the 45 commands and each command's
// allowed keys, written down here from the kernel's documented command
// list (not taken from the production table), for the gate's tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace zendrik::agent_kernel::test {

// Command name -> its keys besides "command" and "scope".
const std::map<std::string, std::vector<std::string>>& allowed_keys();

// A minimal payload that passes, with a valid scope.
boost::json::object sample(std::string_view command);

// Marks a key to remove in edit().
boost::json::value drop();

// One change of edit(): a dotted path ("request.binding.baseUrl") and the
// value to put there (or drop()).
struct Change {
  Change(std::string_view p, boost::json::value v) : path(p), value(std::move(v)) {}
  Change(std::string_view p, const std::string& s) : path(p), value(boost::json::string(s)) {}
  Change(std::string_view p, const char* s) : path(p), value(boost::json::string(s)) {}
  Change(std::string_view p, std::nullptr_t) : path(p), value(nullptr) {}
  Change(std::string_view p, int i) : path(p), value(std::int64_t{i}) {}
  Change(std::string_view p, std::uint64_t u) : path(p), value(u) {}
  Change(std::string_view p, double d) : path(p), value(d) {}
  Change(std::string_view p, bool b) : path(p), value(b) {}
  std::string_view path;
  boost::json::value value;
};

// A copy of `base` with the changes made; missing objects on the way are
// created.
boost::json::object edit(boost::json::object base, std::initializer_list<Change> changes);
// sample(command) edited.
boost::json::object with(std::string_view command, std::initializer_list<Change> changes);

// Parses JSON text (the test fails on a parse error).
boost::json::value js(std::string_view text);

}  // namespace zendrik::agent_kernel::test

// A Node stand-in server started with --exit-with-stdin in its own process
// group, whose first line on stdout is a JSON object naming its "origin".
#pragma once

#include "platform/process.h"

#include <boost/json/object.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zendrik::test {

class NodeStandIn {
 public:
  // Starts `node <script> --exit-with-stdin <args...>` and reads its first
  // line; throws std::runtime_error when it cannot start or announces no
  // origin.
  NodeStandIn(const std::filesystem::path& script, const std::vector<std::string>& args = {});
  // Stops the whole group (SIGTERM, then SIGKILL) and reaps it.
  ~NodeStandIn();
  NodeStandIn(const NodeStandIn&) = delete;
  NodeStandIn& operator=(const NodeStandIn&) = delete;

  const std::string& origin() const { return origin_; }
  // The whole first line, for what else the stand-in announces.
  const boost::json::object& announced() const { return announced_; }

 private:
  std::optional<platform::Child> child_;
  boost::json::object announced_;
  std::string origin_;
};

}  // namespace zendrik::test

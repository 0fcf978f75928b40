// The real check: start the runtime on a free loopback port, watch it come
// up, optionally talk to one model through it, and stop it again.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace zendrik::doctor_stand_in {

struct CheckRequest {
  std::string runtime;
  std::string worker;
  std::chrono::seconds timeout{10};
  std::optional<std::string> model;
  std::optional<std::string> mmproj;
  bool performance = false;
  long context_size = 0;
};

struct CheckOutcome {
  boost::json::array checks;
  boost::json::object startup_logs;
};

CheckOutcome run_checks(const CheckRequest& request);

}  // namespace zendrik::doctor_stand_in

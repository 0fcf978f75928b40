// The Zendrik ID stand-in (stand-ins/zendrik-id/server.mjs) in its own
// process group, with its control routes.
#pragma once

#include "platform/process.h"

#include <boost/json/value.hpp>

#include <optional>
#include <string>

namespace zendrik::test {

class ZendrikIdStandIn {
 public:
  // Starts it and reads its origin; throws std::runtime_error when it cannot.
  ZendrikIdStandIn();
  // Stops the whole group (killpg) and reaps it.
  ~ZendrikIdStandIn();
  ZendrikIdStandIn(const ZendrikIdStandIn&) = delete;
  ZendrikIdStandIn& operator=(const ZendrikIdStandIn&) = delete;

  const std::string& origin() const { return origin_; }
  std::string url(std::string_view path) const { return origin_ + std::string(path); }

  // POST /__control with the JSON text; POST /__reset.
  void control(const std::string& json);
  void reset();
  // GET /__requests.
  boost::json::value requests();

 private:
  std::optional<platform::Child> child_;
  std::string origin_;
};

}  // namespace zendrik::test

// The search-engines stand-in for C++ tests: started once per test, its
// engines named "html.duckduckgo.test", "lite.duckduckgo.test" and
// "www.bing.test" on its port, reached through an injected guard that
// resolves every "*.test" name to 127.0.0.1 and admits that address only.
#pragma once

#include "public_http/public_http.h"
#include "support/node_stand_in.h"
#include "web_research/engine_origins.h"

#include <boost/json/array.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zendrik::test {

class SearchEngines {
 public:
  SearchEngines();

  // The engines' origins on the stand-in's port.
  web_research::EngineOrigins origins() const;
  const public_http::Guard& guard() const { return guard_; }
  std::uint16_t port() const { return port_; }

  // Replaces the fault table ({"engine": {fault}}, see the stand-in's README).
  void set_faults(std::string_view table) const;
  // The search requests seen, in arrival order: engine, method, form,
  // params, acceptLanguage, contentType, arrivalMs, ...
  boost::json::array log() const;

 private:
  std::string control_url(std::string_view path) const;

  NodeStandIn node_;
  std::uint16_t port_ = 0;
  public_http::Guard guard_;
};

}  // namespace zendrik::test

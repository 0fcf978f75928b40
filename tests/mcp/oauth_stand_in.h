// The OAuth-protected MCP server stand-in (stand-ins/mcp-oauth/server.mjs)
// in its own process group, with its control routes.
#pragma once

#include "platform/process.h"

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zendrik::test {

class McpOAuthStandIn {
 public:
  // Starts it and reads its origin; throws std::runtime_error when it cannot.
  McpOAuthStandIn();
  // Stops the whole group and reaps it.
  ~McpOAuthStandIn();
  McpOAuthStandIn(const McpOAuthStandIn&) = delete;
  McpOAuthStandIn& operator=(const McpOAuthStandIn&) = delete;

  const std::string& origin() const { return origin_; }
  std::string url(std::string_view path) const { return origin_ + std::string(path); }

  // POST /__control with the JSON text; its answer (the minted tokens for
  // "mint"). Throws when the stand-in refuses.
  boost::json::object control(const std::string& json);
  void reset();
  // GET /__requests, all of them or those of one path.
  boost::json::array requests(std::string_view path = {});

 private:
  std::optional<platform::Child> child_;
  std::string origin_;
};

}  // namespace zendrik::test

// The OAuth-protected MCP server stand-in (stand-ins/mcp-oauth/server.mjs)
// in its own process group, with its control routes.
#pragma once

#include "support/node_stand_in.h"

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

namespace zendrik::test {

class McpOAuthStandIn {
 public:
  // Starts it and reads its origin; throws std::runtime_error when it cannot.
  McpOAuthStandIn();

  const std::string& origin() const { return node_.origin(); }
  std::string url(std::string_view path) const { return origin() + std::string(path); }

  // POST /__control with the JSON text; its answer (the minted tokens for
  // "mint"). Throws when the stand-in refuses.
  boost::json::object control(const std::string& json);
  void reset();
  // GET /__requests, all of them or those of one path.
  boost::json::array requests(std::string_view path = {});

 private:
  // Stopped, with its whole group, when this object ends.
  NodeStandIn node_;
};

}  // namespace zendrik::test

// Starting an HTTP MCP server: checks, the authorisation of the connection
// (a fixed bearer token, a stored sign-in, or none), the initialize
// handshake and the registration of its slot; and the tool call over HTTP,
// posted by a worker thread of its own while the caller waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "mcp/state.h"
#include "mcp/stdio.h"

namespace zendrik::mcp {

inline constexpr std::string_view kTokenNeedsSecureUrl =
    "MCP: токен передаётся только по HTTPS или на этот компьютер";
inline constexpr std::string_view kBadBearer = "MCP: недопустимый bearer-токен";
inline constexpr std::string_view kHttpWorkerLimit = "MCP: HTTP worker limit";
inline constexpr std::string_view kHttpWorkerClosed = "MCP: HTTP worker closed";
inline constexpr std::string_view kNotHttp = "MCP: invalid HTTP connection";

struct HttpStart {
  std::string id;
  std::string url;
  std::optional<std::string> bearer;
  std::optional<std::uint64_t> timeout_ms;
};

// The configuration object whose canonical text gives the binding's digest.
boost::json::value http_config(std::string_view url, const std::optional<std::string>& bearer,
                               bool oauth, std::uint64_t timeout_ms);

// Starts the connection and answers the initialize result with
// "_zendrikBinding" (and "_zendrikOAuth" with a stored sign-in), or an
// error text.
[[nodiscard]] std::expected<boost::json::value, std::string> mcp_start_http_server(
    McpState& state, const HttpStart& start);

// One tools/call over the slot's HTTP connection, posted by a worker thread
// (at most kMaxHttpWorkers per slot) while the caller waits in slices for
// the reply, a cancellation or the deadline.
[[nodiscard]] Reply call_http_owned(const SlotPtr& slot, boost::json::value params,
                                    std::chrono::milliseconds deadline, const ControlPtr& control);

}  // namespace zendrik::mcp

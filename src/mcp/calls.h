// Requests on a started server: the tool call, sent at most once per
// operation and slot, with a truthful noEffect on every refusal; the local
// cancellation of a call's wait; the tool listing; and the generic request
// and notification over a connection.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include <boost/json/value.hpp>

#include "mcp/state.h"
#include "mcp/stdio.h"
#include "mcp/wire.h"

namespace zendrik::mcp {

inline constexpr std::string_view kCancelledBeforeSend = "Отменено до отправки.";
inline constexpr std::string_view kCancelledWhileWaiting =
    "Ожидание результата отменено. Внешний эффект после отправки не подтверждён.";
inline constexpr std::string_view kWriterLimit = "MCP: stdio writer limit";
inline constexpr std::string_view kCallDeadline = "MCP: deadline tools/call";
inline constexpr std::string_view kWaitCancelled = "MCP: ожидание отменено";
inline constexpr std::string_view kListChanged = "MCP: connection changed before tools/list";
// How long a waiting call sleeps at most before it looks for a cancel or a
// closed slot again.
inline constexpr auto kCallWaitSlice = std::chrono::milliseconds(20);

// The slot the context's binding names, or "mcp_unavailable" /
// "mcp_binding_changed" (noEffect true).
[[nodiscard]] std::expected<SlotPtr, McpRequestError> owned_slot(McpState& state,
                                                                 std::string_view id,
                                                                 const McpRequestContext& context);

// The operation's control on the slot, created on first use; refusals:
// "mcp_invalid_scope", "mcp_request_limit", "mcp_state_error".
[[nodiscard]] std::expected<ControlPtr, McpRequestError> request_control(
    ServerSlot& slot, const McpRequestContext& context);

// The hand-over, run by the sending thread right before it writes: refuses
// once the call ended, its wait was cancelled or the slot closed, else marks
// the operation sent.
[[nodiscard]] std::expected<void, std::string> mark_sent(ServerSlot& slot, RequestControl& control);

// Whether the waiting call should stop: slot closed, wait cancelled or the
// control unusable.
bool interrupted(ServerSlot& slot, RequestControl& control);

// One tools/call over stdio through a writer thread of its own; the reply's
// result or an error text.
[[nodiscard]] Reply call_stdio_owned(const SlotPtr& slot, const Connection& conn,
                                     boost::json::value params, std::chrono::milliseconds deadline,
                                     const ControlPtr& control);

[[nodiscard]] std::expected<boost::json::value, McpRequestError> mcp_call_tool(
    McpState& state, std::string_view id, std::string_view name, boost::json::value arguments,
    const McpRequestContext& context);

// Marks the operation's wait cancelled (remembered for a call still to
// come) and answers its flags; never contacts the server.
[[nodiscard]] std::expected<boost::json::value, McpRequestError> mcp_cancel_request(
    McpState& state, std::string_view id, const McpRequestContext& context);

// One JSON-RPC request on a connection, waiting `timeout` for the reply.
[[nodiscard]] Reply call(const Connection& conn, std::string_view method, boost::json::value params,
                         std::chrono::seconds timeout);

// "notifications/initialized"; the outcome is ignored.
void notify(const Connection& conn);

// The same over HTTP; a request that meets a lost session re-establishes
// it once and asks again (never for initialize or tools/call).
[[nodiscard]] Reply call(HttpConn& conn, std::string_view method, boost::json::value params,
                         std::chrono::seconds timeout);
void notify(HttpConn& conn);

// The server's tools, under the id's lifecycle lock, with one request of at
// most 20 s (the write included).
[[nodiscard]] std::expected<std::vector<boost::json::value>, std::string> mcp_list_tools(
    McpState& state, std::string_view id, const std::optional<McpBinding>& binding);

}  // namespace zendrik::mcp

// The registry of running MCP servers: one slot per server id with the
// binding that names that very instance, the per-id lifecycle locks that
// serialise start, stop and listing of one id, and the closing flag of the
// application's exit.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json/value.hpp>

#include "lib/guarded.h"
#include "mcp/wire.h"

namespace zendrik::mcp_oauth {
struct OAuthState;
}

namespace zendrik::mcp {

class StdioConn;
class HttpConn;

// Most server ids one run of the application may name.
inline constexpr std::size_t kMaxServerIds = 1024;
inline constexpr std::size_t kMaxServerIdBytes = 256;

inline constexpr std::string_view kApplicationClosing = "MCP: application closing";

// A connection of any transport, as the registry closes it.
using Connection = std::shared_ptr<StdioConn>;

// The four flags of one tool-call operation on one slot. They only ever go
// from false to true.
struct ControlFlags {
  bool accepted = false;           // a call of the operation was admitted
  bool sent = false;               // its request was handed to the transport
  bool waiting_cancelled = false;  // the caller's wait was cancelled
  bool finished = false;           // the call has ended
};
// Shared by the call, its writer thread and any cancellation. The lock is
// held for flag reads and writes only, never across a send or a wait.
using RequestControl = Guarded<ControlFlags>;
using ControlPtr = std::shared_ptr<RequestControl>;

// Most operations one slot remembers; a restart starts afresh.
inline constexpr std::size_t kMaxOperationsPerSlot = 4096;
// Most "mcp-stdio-write" threads running for one slot.
inline constexpr std::uint64_t kMaxStdioWriters = 8;
// Most HTTP tool-call threads running for one slot.
inline constexpr std::uint64_t kMaxHttpWorkers = 8;

struct ServerSlot {
  McpBinding binding;
  // The stdio connection, or none for an HTTP server.
  Connection conn;
  // The HTTP connection, or none for a stdio server.
  std::shared_ptr<HttpConn> http;
  std::uint64_t timeout_ms = 0;
  std::atomic<bool> closed{false};
  // Operation key -> its control, never pruned while the slot lives.
  Guarded<std::unordered_map<std::string, ControlPtr>> controls;
  std::atomic<std::uint64_t> stdio_writers{0};
  std::atomic<std::uint64_t> http_workers{0};
};

using SlotPtr = std::shared_ptr<ServerSlot>;
using LifecycleLock = std::shared_ptr<Guarded<bool>>;

class McpState {
 public:
  static constexpr std::string_view kStateName = "McpState";

  struct Registry {
    std::unordered_map<std::string, SlotPtr> servers;
    // Connections whose start is still in its handshake, so that the exit
    // can close them too.
    std::vector<Connection> starting;
  };

  Guarded<std::map<std::string, LifecycleLock>> lifecycle_locks;
  Guarded<Registry> registry;
  std::atomic<std::uint64_t> generation_counter{0};
  std::atomic<bool> closing{false};
  // The sign-in's sessions, whose tokens an HTTP start without a bearer
  // uses; none when the application has no accounts area.
  std::shared_ptr<mcp_oauth::OAuthState> oauth;
};

// The id's lifecycle lock (created on first use), or "MCP: invalid server
// id" / "MCP: server lifecycle limit".
[[nodiscard]] std::expected<LifecycleLock, std::string> lifecycle(McpState& state,
                                                                  std::string_view id);

// The running slot of the id, or "MCP-сервер «{}» не запущен".
[[nodiscard]] std::expected<SlotPtr, std::string> get(McpState& state, std::string_view id);

// A new, unregistered slot with a fresh binding over the configuration.
SlotPtr new_slot(McpState& state, Connection conn, const boost::json::value& config,
                 std::uint64_t timeout_ms);
SlotPtr new_slot(McpState& state, std::shared_ptr<HttpConn> http, const boost::json::value& config,
                 std::uint64_t timeout_ms);

// Makes a connection with `open` and enters it as a start in progress, all
// under the registry lock, so that an exit either refuses the start before
// its child exists or finds the child among the starts it closes.
[[nodiscard]] std::expected<Connection, std::string> enter_starting(
    McpState& state, const std::function<std::expected<Connection, std::string>()>& open);
// Forgets a starting connection (after a failed start).
void leave_starting(McpState& state, const Connection& conn);

// Registers the slot after its handshake and answers the initialize result
// with "_zendrikBinding"; refusals close the slot. The caller holds the id's
// lifecycle lock.
[[nodiscard]] std::expected<boost::json::value, std::string> finish_start(
    McpState& state, std::string_view id, const SlotPtr& slot,
    boost::json::value initialize_result);

// Removes and closes the id's slot, if any. The caller holds the id's
// lifecycle lock.
[[nodiscard]] std::expected<void, std::string> stop_locked(McpState& state, std::string_view id);

void close_slot(ServerSlot& slot);

[[nodiscard]] std::expected<void, std::string> mcp_stop_server(
    McpState& state, std::string_view id, const std::optional<McpBinding>& binding);

[[nodiscard]] std::expected<std::vector<std::string>, std::string> mcp_running_servers(
    McpState& state);

// The id's current binding when its configuration digest equals the
// recorded one (the generation may differ), else "MCP configuration
// changed".
[[nodiscard]] std::expected<McpBinding, std::string> background_binding(McpState& state,
                                                                        std::string_view id,
                                                                        const McpBinding& recorded);

// The exit: refuses every later start and closes every connection, running
// or still starting.
void shutdown_all(McpState& state);

}  // namespace zendrik::mcp

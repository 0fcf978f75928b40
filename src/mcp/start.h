// Starting a stdio MCP server: checks, the child in its own process group,
// the initialize handshake and the registration of its slot.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "mcp/state.h"

namespace zendrik::mcp {

inline constexpr std::uint64_t kDefaultTimeoutMs = 120'000;
inline constexpr std::uint64_t kMinTimeoutMs = 100;
inline constexpr std::uint64_t kMaxTimeoutMs = 300'000;
// The initialize handshake waits this long whatever the start's time-out.
inline constexpr std::chrono::seconds kHandshakeTimeout{120};
// Lines of the child's standard error a failed start reports.
inline constexpr std::size_t kStderrTailLines = 6;

inline constexpr std::string_view kTimeoutRange = "MCP: timeout must be 100..300000 ms";
inline constexpr std::string_view kBadCharacter =
    "MCP: недопустимый символ в команде, аргументах, окружении или папке";
inline constexpr std::string_view kBadFolderId =
    "MCP: из этого id нельзя сделать имя папки — укажите cwd";

// A start's time-out and the id's lifecycle lock, taken: held until the
// start has replaced the id's instance (the lock outlives its guard).
struct StartTurn {
  LifecycleLock lock;
  Guarded<bool>::Guard held;
  std::uint64_t timeout_ms;
};

// What every start checks first, in this order: the time-out (the default
// when none) within range, the id's lifecycle lock taken, the application
// not closing.
[[nodiscard]] std::expected<StartTurn, std::string> take_start_turn(
    McpState& state, std::string_view id, std::optional<std::uint64_t> timeout_ms);

struct StdioStart {
  std::string id;
  std::string command;
  std::vector<std::string> args;
  std::optional<std::map<std::string, std::string>> env;
  std::optional<std::string> cwd;
  std::optional<std::string> framing;
  std::optional<std::uint64_t> timeout_ms;
};

// The configuration object whose canonical text gives the binding's digest.
boost::json::value stdio_config(const StdioStart& start, std::uint64_t timeout_ms);

// Starts the server and answers its initialize result with
// "_zendrikBinding", or an error text.
[[nodiscard]] std::expected<boost::json::value, std::string> mcp_start_server(
    McpState& state, const StdioStart& start);

}  // namespace zendrik::mcp

// What the MCP client benchmarks share: the reference process that runs the
// MCP SDK's client (one command line in, one JSON line out), the path of
// server-everything among the npm peers, and the sequential `echo` rounds
// timed against the reference in alternating blocks.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "mcp/state.h"
#include "platform/process.h"

namespace zendrik::bench {

// The reference process: one command line in, one JSON line out.
class LineReference {
 public:
  explicit LineReference(platform::Child child) : child_(std::move(child)) {}

  // Sends `command` and returns the next JSON line; none when the process
  // stops answering or prints something else.
  std::optional<boost::json::value> ask(const std::string& command);
  // Asks the process to quit and waits for it.
  void quit();

 private:
  platform::Child child_;
  std::string buffer_;
};

// Starts the reference from `node` (its program and arguments set) with
// both pipes, in its own process group; none (after saying so on stderr)
// when it cannot start.
std::optional<LineReference> start_reference(platform::Command node);

// server-everything's script under the npm peers, or none (after saying so
// on stderr) when scripts/setup has not installed them.
std::optional<std::filesystem::path> server_everything(const std::filesystem::path& source);

// `calls` sequential `echo` calls through mcp_call_tool, each a new operation
// ("op-N"), in blocks of `block` alternating with the same number of calls
// asked of the reference ("call N", answered with {"samples"}). Appends the
// milliseconds of each side; false (after saying why on stderr) on a failure.
bool time_echo_calls(mcp::McpState& state, const std::string& id, const mcp::McpBinding& binding,
                     LineReference& reference, int calls, int block, std::vector<double>& ours,
                     std::vector<double>& sdk);

}  // namespace zendrik::bench

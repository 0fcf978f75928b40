#include "support/mcp_reference.h"

#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string_view>

#include <boost/json/object.hpp>

#include "lib/json.h"
#include "mcp/calls.h"
#include "support/figures.h"

namespace zendrik::bench {

std::optional<boost::json::value> LineReference::ask(const std::string& command) {
  const std::string line = command + "\n";
  if (::write(child_.stdin_pipe().get(), line.data(), line.size()) !=
      static_cast<ssize_t>(line.size()))
    return std::nullopt;
  for (;;) {
    if (auto lf = buffer_.find('\n'); lf != std::string::npos) {
      auto value = parse_json(std::string_view(buffer_).substr(0, lf));
      buffer_.erase(0, lf + 1);
      if (!value) return std::nullopt;
      return std::move(*value);
    }
    pollfd wait{child_.stdout_pipe().get(), POLLIN, 0};
    if (::poll(&wait, 1, 120'000) <= 0) return std::nullopt;
    char chunk[65536];
    const ssize_t n = ::read(wait.fd, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

void LineReference::quit() {
  const std::string line = "quit\n";
  (void)!::write(child_.stdin_pipe().get(), line.data(), line.size());
  child_.stdin_pipe().reset();
  child_.wait_for(std::chrono::steady_clock::now() + std::chrono::seconds(10));
}

std::optional<LineReference> start_reference(platform::Command node) {
  node.set_stdin(platform::Stdio::pipe).set_stdout(platform::Stdio::pipe).new_process_group();
  auto child = platform::spawn(node);
  if (!child) {
    fmt::print(stderr, "could not start the reference: {}\n", child.error());
    return std::nullopt;
  }
  return LineReference(std::move(*child));
}

std::optional<std::filesystem::path> server_everything(const std::filesystem::path& source) {
  auto script =
      source / "tests/mcp/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
  if (!std::filesystem::exists(script)) {
    fmt::print(stderr, "the npm peers are missing: run scripts/setup\n");
    return std::nullopt;
  }
  return script;
}

bool time_echo_calls(mcp::McpState& state, const std::string& id, const mcp::McpBinding& binding,
                     LineReference& reference, int calls, int block, std::vector<double>& ours,
                     std::vector<double>& sdk) {
  int operation = 0;
  for (int done = 0; done < calls; done += block) {
    for (int i = 0; i < block; ++i) {
      const mcp::McpRequestContext context{
          {"bench", "bench"}, "chat", "run", fmt::format("op-{}", operation++), binding,
          std::nullopt};
      const auto begin = std::chrono::steady_clock::now();
      auto called = mcp::mcp_call_tool(
          state, id, "echo", boost::json::object{{"message", fmt::format("call {}", i)}}, context);
      ours.push_back(ms_since(begin));
      if (!called) {
        fmt::print(stderr, "tools/call failed: {}\n", called.error().message());
        return false;
      }
    }
    auto answer = reference.ask(fmt::format("call {}", block));
    if (!answer) {
      fmt::print(stderr, "the reference did not call\n");
      return false;
    }
    for (const auto& sample : answer->at("samples").as_array())
      sdk.push_back(sample.to_number<double>());
  }
  return true;
}

}  // namespace zendrik::bench

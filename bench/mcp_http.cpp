// The Streamable HTTP MCP client against the MCP SDK's own Client over its
// StreamableHTTPClientTransport (bench/mcp_sdk_http_client.mjs), each with
// its own instance of server-everything in streamableHttp mode on loopback:
// 1,000 sequential `echo` tool calls with fresh operation ids through
// mcp_call_tool against the SDK's callTool, in alternating blocks of 100
// (goal: p50 ratio at most 1.0; p99 printed). Ours builds a new client and
// connection for every POST; the SDK keeps its connections.
// `mcp_http quick` makes 100 calls each, for a smoke check.
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/json/object.hpp>

#include "lib/json.h"
#include "mcp/calls.h"
#include "mcp/http_start.h"
#include "mcp/state.h"
#include "platform/child_command.h"
#include "platform/process.h"
#include "support/figures.h"

namespace {

using namespace zendrik;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double ratio(double ours, double reference) {
  return reference > 0 ? ours / reference : 0;
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(0);
  socklen_t size = sizeof address;
  (void)::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(port);
  const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return up;
}

// server-everything in streamableHttp mode on a free loopback port.
struct HttpServer {
  std::optional<platform::Child> child;
  std::uint16_t port = 0;

  static std::optional<HttpServer> start(const fs::path& script) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      HttpServer server;
      server.port = free_port();
      platform::Command command = platform::command("node");
      command.arg(script.string())
          .arg("streamableHttp")
          .env("PORT", std::to_string(server.port))
          .set_stdin(platform::Stdio::null)
          .set_stdout(platform::Stdio::null)
          .set_stderr(platform::Stdio::null)
          .new_process_group();
      auto child = platform::spawn(command);
      if (!child) continue;
      const auto give_up = Clock::now() + std::chrono::seconds(60);
      while (!accepts(server.port) && !child->try_wait(platform::Reap::no) &&
             Clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (accepts(server.port)) {
        server.child = std::move(*child);
        return server;
      }
      child->stop_group(SIGKILL);
      child->wait();
    }
    return std::nullopt;
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}/mcp", port); }
  void stop() {
    if (!child) return;
    child->stop_group(SIGKILL);
    child->wait();
    child.reset();
  }
};

// The reference process: one command line in, one JSON line out.
class Reference {
 public:
  explicit Reference(platform::Child child) : child_(std::move(child)) {}

  std::optional<boost::json::value> ask(const std::string& command) {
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

  void quit() {
    const std::string line = "quit\n";
    (void)!::write(child_.stdin_pipe().get(), line.data(), line.size());
    child_.stdin_pipe().reset();
    child_.wait_for(Clock::now() + std::chrono::seconds(10));
  }

 private:
  platform::Child child_;
  std::string buffer_;
};

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::string_view(argv[1]) == "quick";
  const int calls = quick ? 100 : 1000;
  constexpr int kBlock = 100;

  const fs::path source = ZENDRIK_SOURCE_DIR;
  const fs::path everything =
      source / "tests/mcp/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
  if (!fs::exists(everything)) {
    fmt::print(stderr, "the npm peers are missing: run scripts/setup\n");
    return 1;
  }
  auto ours_server = HttpServer::start(everything);
  auto sdk_server = HttpServer::start(everything);
  if (!ours_server || !sdk_server) {
    fmt::print(stderr, "server-everything did not listen\n");
    return 1;
  }

  platform::Command node = platform::command("node");
  node.arg((source / "bench/mcp_sdk_http_client.mjs").string())
      .set_stdin(platform::Stdio::pipe)
      .set_stdout(platform::Stdio::pipe)
      .new_process_group();
  auto child = platform::spawn(node);
  if (!child) {
    fmt::print(stderr, "could not start the reference: {}\n", child.error());
    return 1;
  }
  Reference reference(std::move(*child));
  if (!reference.ask("open " + sdk_server->url())) {
    fmt::print(stderr, "the reference did not connect\n");
    return 1;
  }

  mcp::McpState state;
  auto started = mcp::mcp_start_http_server(
      state, mcp::HttpStart{"everything", ours_server->url(), std::nullopt, std::nullopt});
  if (!started) {
    fmt::print(stderr, "start failed: {}\n", started.error());
    return 1;
  }
  const mcp::McpBinding binding = *JsonType<mcp::McpBinding>::read(started->at("_zendrikBinding"));

  std::vector<double> ours_call, sdk_call;
  int operation = 0;
  for (int done = 0; done < calls; done += kBlock) {
    for (int i = 0; i < kBlock; ++i) {
      const mcp::McpRequestContext context{
          {"bench", "bench"}, "chat", "run", fmt::format("op-{}", operation++), binding,
          std::nullopt};
      const auto begin = Clock::now();
      auto called =
          mcp::mcp_call_tool(state, "everything", "echo",
                             boost::json::object{{"message", fmt::format("call {}", i)}}, context);
      ours_call.push_back(ms_since(begin));
      if (!called) {
        fmt::print(stderr, "tools/call failed: {}\n", called.error().message());
        return 1;
      }
    }
    auto answer = reference.ask(fmt::format("call {}", kBlock));
    if (!answer) {
      fmt::print(stderr, "the reference did not call\n");
      return 1;
    }
    for (const auto& sample : answer->at("samples").as_array())
      sdk_call.push_back(sample.to_number<double>());
  }

  mcp::shutdown_all(state);
  reference.quit();
  ours_server->stop();
  sdk_server->stop();

  const auto ours = bench::latency(ours_call);
  const auto sdk = bench::latency(sdk_call);
  bench::print_latency("tools/call echo over HTTP, ours (mcp_call_tool)", ours);
  bench::print_latency("tools/call echo over HTTP, SDK callTool() (reference)", sdk);
  const double call_ratio = ratio(ours.p50, sdk.p50);
  bench::print_target("tools/call p50 ratio", fmt::format("{:.3f}", call_ratio), "<= 1.0",
                      call_ratio <= 1.0);
  fmt::print("tools/call p99 ratio: {:.3f}\n", ratio(ours.p99, sdk.p99));
  return 0;
}

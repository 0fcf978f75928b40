// Discovery against a real OAuth-protected MCP server: the MCP SDK's
// example Streamable HTTP server with its separate demo authorization
// server, strict about the resource its tokens are for.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "mcp/oauth_discovery.h"
#include "mcp/oauth_shared.h"
#include "platform/process.h"
#include "support/project_tree.h"

namespace zendrik::mcp_oauth {
namespace {

// Starts a Node process that runs an MCP server and an authorization server, and lets discover()
// find one through the other. SetUp takes two free ports, hands them over in the environment and
// reads the child's output until both servers report that they listen. A failed step in SetUp
// skips the test body, but TearDown still runs and ends whatever was started.
std::filesystem::path example_server() {
  return test::source_dir() / "tests" / "mcp" / "peers" / "node_modules" / "@modelcontextprotocol" /
         "sdk" / "dist" / "esm" / "examples" / "server" / "simpleStreamableHttp.js";
}

// Two distinct ports nothing listens on right now, from the kernel.
std::pair<int, int> free_ports() {
  int fds[2];
  int ports[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    fds[i] = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which asks the kernel to choose one; getsockname then reads the choice.
    // If either call fails the entry remains 0, which SetUp refuses.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fds[i], reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fds[i], reinterpret_cast<sockaddr*>(&address), &length) == 0)
      ports[i] = ntohs(address.sin_port);
  }
  // Closed after the loop and not inside it: while the first socket holds its port, the kernel
  // cannot hand out the same one again.
  for (const int fd : fds) ::close(fd);
  return {ports[0], ports[1]};
}

class SdkExampleServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(example_server()))
        << "the npm peers are missing: run scripts/setup";
    std::tie(mcp_port_, auth_port_) = free_ports();
    ASSERT_NE(mcp_port_, 0);
    ASSERT_NE(auth_port_, 0);
    platform::Command command("node");
    // The process group of its own lets TearDown signal node together with anything it starts.
    command.args({example_server().string(), "--oauth", "--oauth-strict"})
        .env("MCP_PORT", std::to_string(mcp_port_))
        .env("MCP_AUTH_PORT", std::to_string(auth_port_))
        .set_stdin(platform::Stdio::null)
        .set_stdout(platform::Stdio::pipe)
        .set_stderr(platform::Stdio::null)
        .new_process_group();
    auto child = platform::spawn(command);
    ASSERT_TRUE(child) << child.error();
    child_.emplace(std::move(*child));
    // Both servers announce themselves once they listen; a busy machine
    // may take its time to start node.
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!(out.contains("MCP Streamable HTTP Server listening") &&
             out.contains("OAuth Authorization Server listening")) &&
           std::chrono::steady_clock::now() < deadline) {
      // Waiting at most 200 ms at a time brings the loop back to its deadline check; a bare read
      // would block for as long as the server stays silent.
      pollfd p{child_->stdout_pipe().get(), POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buffer[1024];
      const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
      // Zero means the child closed its output, so waiting longer is pointless; the message shows
      // what it printed until then.
      ASSERT_GT(n, 0) << "the example server ended: " << out;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    ASSERT_TRUE(out.contains("OAuth Authorization Server listening")) << out;
  }

  void TearDown() override {
    // Empty when SetUp failed before or during the spawn, so there is nothing to stop.
    if (!child_) return;
    child_->stop_group(SIGTERM);
    // The group gets ten seconds to end after SIGTERM; then SIGKILL ends it and the second wait
    // collects the child.
    if (!child_->wait_for(std::chrono::steady_clock::now() + std::chrono::seconds(10))) {
      child_->stop_group(SIGKILL);
      child_->wait();
    }
  }

  int mcp_port_ = 0;
  int auth_port_ = 0;
  std::optional<platform::Child> child_;
};

TEST_F(SdkExampleServer, DiscoveryFindsItsAuthorizationServerAndResource) {
  const auto server = fmt::format("http://localhost:{}/mcp", mcp_port_);
  const auto found = discover(server);
  ASSERT_TRUE(found) << found.error();
  // The trailing slash belongs to the issuer as this server publishes it, and discovery must hand
  // it on unchanged.
  const auto issuer = fmt::format("http://localhost:{}/", auth_port_);
  EXPECT_EQ(found->issuer, issuer);
  EXPECT_EQ(found->server.issuer, issuer);
  ASSERT_TRUE(found->server.code_challenge_methods_supported);
  const auto& methods = *found->server.code_challenge_methods_supported;
  EXPECT_NE(std::ranges::find(methods, "S256"), methods.end());
  EXPECT_TRUE(found->server.token_endpoint.starts_with(issuer));
  // The expected resource is the canonical form, since the tokens are bound to that address.
  EXPECT_EQ(found->resource, canonical_url(server).value());
}

}  // namespace
}  // namespace zendrik::mcp_oauth

// The scripted loopback test server, driven by curl and by raw sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "loopback_http/run_tool.h"
#include "platform/unique_fd.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/test_time.h"

namespace zendrik::test {
namespace {

using namespace std::chrono_literals;

// Puts the fixed options before the caller's. -sS hides the progress meter but keeps error
// messages, and --noproxy "*" stops a proxy set in the environment from taking the loopback
// requests.
ToolRun curl(std::vector<std::string> args) {
  args.insert(args.begin(), {"curl", "-sS", "--noproxy", "*"});
  return run_tool(args);
}

platform::UniqueFd connect_to(const LoopbackServer& server) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("connect failed");
  }
  return fd;
}

// Collects bytes until the peer closes. A failed recv gives -1 and ends the loop as well, so the
// caller gets what had arrived and cannot tell a reset from an orderly close.
std::string receive_all(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) out.append(buffer, n);
  return out;
}

// Waits (bounded) until the server has noted `count` connection errors.
std::vector<std::string> wait_for_errors(const LoopbackServer& server, std::size_t count) {
  (void)test::eventually([&] { return server.connection_errors().size() >= count; });
  // Fetched again after the wait, so on a timeout the caller gets the shorter list and its own
  // check shows what is missing.
  return server.connection_errors();
}

TEST(LoopbackServer, HttpsWithTheTestCaAndVerificationFailureWithoutIt) {
  TempDir dir;
  const TestCa ca = make_test_ca(dir.path(), {"a.test"});
  LoopbackServer server(reply(200, {{"Content-Type", "text/plain"}}, "secret page"),
                        {.tls_cert = ca.server_cert, .tls_key = ca.server_key});
  EXPECT_EQ(server.origin(), "https://127.0.0.1:" + std::to_string(server.port()));

  ToolRun run = curl({"--cacert", ca.ca_cert.string(), server.url("/tls?x=1")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "secret page");
  // The extra name is in the certificate too.
  run = curl({"--cacert", ca.ca_cert.string(), "--resolve",
              "a.test:" + std::to_string(server.port()) + ":127.0.0.1",
              "https://a.test:" + std::to_string(server.port()) + "/named"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[0].target, "/tls?x=1");
  // --resolve changes only the address that curl connects to; the Host header and the certificate
  // check still use a.test.
  EXPECT_EQ(server.requests()[1].header("Host"), "a.test:" + std::to_string(server.port()));

  // Without --cacert curl does not know the test CA and gives up during the handshake. No request
  // gets through, so the count stays at 2 and the failure shows up among the connection errors
  // instead.
  run = curl({server.url("/untrusted")});
  EXPECT_EQ(run.exit_code, 60) << run.err;  // peer certificate cannot be verified
  EXPECT_EQ(server.requests().size(), 2u);
  // The server may note the failed handshake only after curl has exited, hence the wait.
  const auto errors = wait_for_errors(server, 1);
  ASSERT_FALSE(errors.empty());
  EXPECT_TRUE(errors.back().starts_with("TLS handshake failed")) << errors.back();
}

TEST(LoopbackServer, RedirectChainCountsDownOnThePath) {
  LoopbackServer server(redirect_chain(307));
  // Starting at /chain/3 takes three redirects and four requests, for 3, 2, 1 and 0, well within
  // the limit of 8. -d turns the first request into a POST with a body.
  const ToolRun run =
      curl({"-L", "--max-redirs", "8", "-d", "kept", server.url(chain_path(3) + "?q=1")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "end of chain");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].target, "/chain/3?q=1");
  // The query of the first request is not carried along the chain.
  EXPECT_EQ(requests[3].target, "/chain/0");
  EXPECT_EQ(requests[3].method, "POST");  // 307 keeps the method and body
  EXPECT_EQ(requests[3].body, "kept");

  // From /chain/9 the end is nine redirects away. curl follows eight, which makes nine requests,
  // for 9 down to 1, and refuses the next redirect. With the four requests from before, the server
  // has then seen 13.
  const ToolRun too_many = curl({"-L", "--max-redirs", "8", server.url(chain_path(9))});
  EXPECT_EQ(too_many.exit_code, 47) << too_many.err;  // too many redirects
  EXPECT_EQ(server.requests().size(), 4u + 9u);
}

TEST(LoopbackServer, RoutesAndRedirectsWithBadOrMissingLocation) {
  LoopbackServer server(routes({{"/none", redirect_without_location(301)},
                                {"/bad", redirect(302, "http://[::1")},
                                {"/ok", reply(200, {}, "fine")}}));
  // The query plays no part in choosing the route, so this still reaches /none. Without -L curl
  // prints the redirect itself instead of following it.
  ToolRun run = curl({"-i", server.url("/none?ignored")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("HTTP/1.1 301 Moved Permanently\r\n")) << run.out;
  EXPECT_EQ(run.out.find("Location"), std::string::npos);
  // The unclosed bracket makes this no valid URL; the server must still send it exactly as given.
  run = curl({"-i", server.url("/bad")});
  EXPECT_NE(run.out.find("\r\nLocation: http://[::1\r\n"), std::string::npos) << run.out;
  run = curl({"-i", server.url("/elsewhere")});
  EXPECT_TRUE(run.out.starts_with("HTTP/1.1 404 Not Found\r\n")) << run.out;
  EXPECT_EQ(curl({server.url("/ok")}).out, "fine");
}

TEST(LoopbackServer, StallsCutsAndEvents) {
  LoopbackServer server(routes({
      {"/late", stall_before_head(30s)},
      {"/mid", stall_mid_body("first half ", 30s, "second half")},
      {"/cut", cut_body("only this", 100)},
      {"/events", event_stream({"one", "two", "three"}, 20ms)},
  }));
  // The one-second limit ends each transfer long before the 30 s stall does. Nothing has arrived
  // from /late by then, while /mid has already delivered its first half, which curl prints before
  // giving up.
  ToolRun run = curl({"--max-time", "1", server.url("/late")});
  EXPECT_EQ(run.exit_code, 28) << run.err;  // timed out
  EXPECT_EQ(run.out, "");
  run = curl({"--max-time", "1", server.url("/mid")});
  EXPECT_EQ(run.exit_code, 28) << run.err;
  EXPECT_EQ(run.out, "first half ");
  // Only 9 bytes arrive although 100 were announced, so curl reports a partial transfer and still
  // prints what it got.
  run = curl({server.url("/cut")});
  EXPECT_EQ(run.exit_code, 18) << run.err;  // transfer closed with bytes outstanding
  EXPECT_EQ(run.out, "only this");
  // -N turns off curl's output buffering. Each event is a data line closed by a blank line, and
  // the stream has to end cleanly for curl to exit with 0.
  run = curl({"-N", server.url("/events")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "data: one\n\ndata: two\n\ndata: three\n\n");
}

TEST(LoopbackServer, StopsPromptlyWhileHandlersStallAndReadsWait) {
  // Declared outside the block so that both client ends stay open while the server is destroyed;
  // the server has to end the connections from its side.
  std::optional<platform::UniqueFd> stalled, silent;
  {
    LoopbackServer server(stall_before_head(10min));
    stalled = connect_to(server);
    const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::send(stalled->get(), request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    silent = connect_to(server);  // sends nothing: the server sits in the reader
    // Waits until the request has been recorded, so that the server is destroyed with a request in
    // hand and not before it was read.
    ASSERT_TRUE(test::eventually([&] { return !server.requests().empty(); }));
    ASSERT_EQ(server.requests().size(), 1u);
  }  // the destructor must not wait for the stall or the read
  // Empty on both sockets means that they were closed without a byte: stopping cuts the stall
  // short and does not send the pending reply.
  EXPECT_EQ(receive_all(stalled->get()), "");
  EXPECT_EQ(receive_all(silent->get()), "");
}

TEST(LoopbackServer, CountsConnectionsAndAnswersUnreadableRequests) {
  LoopbackServer server(reply(200));
  connect_to(server).reset();  // connects and closes without a byte
  // Waiting here before the second connection fixes the order of the two errors, which the
  // comparison of the whole list below depends on.
  ASSERT_EQ(wait_for_errors(server, 1).size(), 1u);
  platform::UniqueFd fd = connect_to(server);
  // One word and no target: "GET" plus two CRLF pairs are the 7 bytes checked below.
  const std::string bad = "GET\r\n\r\n";
  ASSERT_EQ(::send(fd.get(), bad.data(), bad.size(), MSG_NOSIGNAL), 7);
  const std::string answer = receive_all(fd.get());
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\nno path")) << answer;
  EXPECT_EQ(wait_for_errors(server, 2), (std::vector<std::string>{"empty request", "no path"}));
  // Both connections count as accepted although neither gave a request that could be recorded.
  EXPECT_EQ(server.connections_accepted(), 2u);
  EXPECT_TRUE(server.requests().empty());
}

TEST(LoopbackServer, BindsAnotherLoopbackAddress) {
  LoopbackServer server(reply(200, {}, "from .2"), {.bind_address = "127.0.0.2"});
  EXPECT_EQ(server.origin(), "http://127.0.0.2:" + std::to_string(server.port()));
  const ToolRun run = curl({server.url("/")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "from .2");
}

}  // namespace
}  // namespace zendrik::test

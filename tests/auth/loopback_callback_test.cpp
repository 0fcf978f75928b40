// The loopback callback over raw sockets: binding the redirect URI, the one
// request the thread answers (exact bytes), what the waiting flow receives,
// and how a wait ends early (stop, cancel) with the port closed.
#include "auth/loopback_callback.h"
#include "auth/callback_page.h"
#include "auth/desktop_callback.h"
#include "auth/pending_sign_ins.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace zendrik::auth {
namespace {

using namespace std::chrono_literals;

// Exercises a one-request HTTP listener for sign-in callbacks through real loopback sockets.
// effective_loopback_redirect_uri yields a concrete URI, a path and a bound listener; the listener
// is moved into start_loopback_callback, whose thread answers one connection and passes the
// outcome to the receiver. The tests read the port back out of the URI, talk to it with
// exchange(), then compare the answer with what received() reports. finish() comes before a check
// that the port is closed. The last test needs no sockets and checks how one cancel call treats
// registered deep-link and loopback sign-ins.
std::uint16_t port_of(const std::string& uri) {
  const auto colon = uri.rfind(':');
  unsigned port = 0;
  std::from_chars(uri.data() + colon + 1, uri.data() + uri.size(), port);
  return static_cast<std::uint16_t>(port);
}

// Returns a connected descriptor that the caller must close, or -1 when the connection fails.
// Tests also use the -1 as their sign that the port has been closed.
int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends the bytes (none: only the end of sending) and reads the answer until
// the server closes, bounded in time.
std::string exchange(std::uint16_t port, std::string_view bytes) {
  const int fd = connect_to(port);
  if (fd < 0) return "<connect failed>";
  // MSG_NOSIGNAL turns a write to a connection the server has already closed into an error return;
  // otherwise SIGPIPE would end the whole test process.
  if (!bytes.empty()) (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  // Closing just the sending half lets the server see end of input while its answer can still be
  // read on the same descriptor.
  if (bytes.empty()) ::shutdown(fd, SHUT_WR);
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Waiting in slices of 200 ms brings control back to the loop condition, so a silent server
    // cannot hold the test much beyond the 10 s deadline.
    if (::poll(&p, 1, 200) <= 0) continue;
    char buffer[8192];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // Zero is an orderly close and a negative value an error such as a reset. Both end the
    // reading, and whatever arrived before is still returned for comparison.
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

// Builds the full expected answer, header order included, because the tests compare it byte for
// byte. The length is the page's size in bytes, so a page "abc" gives "Content-Length: 3".
std::string response(std::string_view status, const std::string& page) {
  return "HTTP/1.1 " + std::string(status) +
         "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
}

// Opened in binary mode so that the size and line ends match the file exactly. A file that cannot
// be opened gives an empty string, not an error.
std::string fixture_text(const std::string& name) {
  std::ifstream in(test::source_dir() / "tests" / "auth" / "fixtures" / name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the waiting flow received: the URL, "failure:<text>" or "closed".
std::string received(LoopbackCallback& callback) {
  // Two results are nested here. The outer one fails if the channel closed or the time ran out;
  // the inner one holds either the callback URL or the failure text.
  auto got = callback.receiver().recv_until(std::chrono::steady_clock::now() + 10s);
  if (!got) return got.error() == OneshotError::Closed ? "closed" : "timed out";
  return *got ? **got : "failure:" + got->error();
}

TEST(LoopbackCallback, OneRequestTable) {
  const std::string done = oauth_callback_page_html(true, kCallbackDoneMessage);
  const std::string missing = oauth_callback_page_html(false, kCallbackNotFoundMessage);
  struct Case {
    std::string_view what, uri, request;
    std::string answer, completion;
  } cases[] = {
      {"code and state", "http://127.0.0.1:0/auth/callback",
       "GET /auth/callback?code=K%2B1&state=S HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       response("200 OK", done), "http://127.0.0.1/auth/callback?code=K%2B1&state=S"},
      {"a page icon first", "http://127.0.0.1:0/auth/callback", "GET /favicon.ico HTTP/1.1\r\n\r\n",
       response("404 Not Found", missing), "failure:OAuth callback path mismatch"},
      {"error with a description", "http://127.0.0.1:0/auth/callback",
       "GET /auth/callback?error=access_denied&error_description=No&state=S HTTP/1.1\r\n\r\n",
       response("200 OK", oauth_callback_page_html(false, "No")),
       "http://127.0.0.1/auth/callback?error=access_denied&error_description=No&state=S"},
      {"error alone", "http://127.0.0.1:0/auth/callback",
       "GET /auth/callback?error=access_denied HTTP/1.1\r\n\r\n",
       response("200 OK", oauth_callback_page_html(false, "access_denied")),
       "http://127.0.0.1/auth/callback?error=access_denied"},
      {"an empty connection is the target /", "http://127.0.0.1:0/auth/callback", "",
       response("404 Not Found", missing), "failure:OAuth callback path mismatch"},
      {"an empty connection where / is expected", "http://127.0.0.1:0", "",
       response("200 OK", done), "http://127.0.0.1/"},
      {"POST is GET", "http://localhost:0/auth/callback",
       "POST /auth/callback?code=K&state=S HTTP/1.1\r\nContent-Length: 3\r\n\r\na=b",
       response("200 OK", done), "http://127.0.0.1/auth/callback?code=K&state=S"},
      {"HEAD is GET", "http://127.0.0.1:0/cb?dropped=1#too", "HEAD /cb?code=K HTTP/1.0\n\n",
       response("200 OK", done), "http://127.0.0.1/cb?code=K"},
      {"no target on the line", "http://127.0.0.1:0/auth/callback", "GET\r\n\r\n",
       response("404 Not Found", missing), "failure:OAuth callback path mismatch"},
  };
  for (const auto& c : cases) {
    auto bound = effective_loopback_redirect_uri(c.uri);
    ASSERT_TRUE(bound) << c.what << ": " << bound.error();
    const std::uint16_t port =
        port_of(bound->redirect_uri.substr(0, bound->redirect_uri.find('/', 7)));
    auto callback = start_loopback_callback(std::move(bound->listener), bound->path);
    EXPECT_EQ(exchange(port, c.request), c.answer) << c.what;
    EXPECT_EQ(received(*callback), c.completion) << c.what;
    // Must come before the connection attempt below, which expects the listener to be gone.
    callback->finish();
    EXPECT_EQ(connect_to(port), -1) << c.what << ": one connection only, then the port closes";
  }
}

// A request with no query at all still gets the success page, which must equal the stored fixture.
TEST(LoopbackCallback, ContentLengthCountsBytes) {
  const std::string golden = fixture_text("callback-success.html");
  auto bound = effective_loopback_redirect_uri("http://127.0.0.1:0/auth/callback");
  ASSERT_TRUE(bound);
  const std::uint16_t port =
      port_of(bound->redirect_uri.substr(0, bound->redirect_uri.find('/', 7)));
  auto callback = start_loopback_callback(std::move(bound->listener), bound->path);
  const std::string answer = exchange(port, "GET /auth/callback HTTP/1.1\r\n\r\n");
  EXPECT_NE(answer.find("\r\nContent-Length: " + std::to_string(golden.size()) + "\r\n"),
            std::string::npos);
  // Also guards the fixture itself: without a closing tag find() gives npos, the largest size, and
  // the check fails, as it does for an empty file.
  EXPECT_GT(golden.size(), std::string_view(golden).find("</html>"));  // Cyrillic: 2 bytes each
  // The 4 skips the blank line "\r\n\r\n" that ends the headers, leaving the body alone.
  EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), golden);
}

TEST(LoopbackRedirect, ConcreteUriAndListener) {
  auto any = effective_loopback_redirect_uri("http://localhost:0/auth/callback");
  ASSERT_TRUE(any) << any.error();
  EXPECT_TRUE(any->redirect_uri.starts_with("http://127.0.0.1:")) << any->redirect_uri;
  EXPECT_TRUE(any->redirect_uri.ends_with("/auth/callback"));
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // Asks the kernel for the address really bound, so the check does not rest on the URI text.
  ASSERT_EQ(::getsockname(any->listener.fd(), reinterpret_cast<sockaddr*>(&local), &length), 0);
  // INADDR_LOOPBACK is in host byte order while the socket address is in network order, hence the
  // conversion.
  EXPECT_EQ(ntohl(local.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_NE(ntohs(local.sin_port), 0);

  auto root = effective_loopback_redirect_uri("http://127.0.0.1:0");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->path, "/");
  EXPECT_TRUE(root->redirect_uri.ends_with("/")) << root->redirect_uri;

  // An explicit port 80 is handled like a missing port, so another port is bound, and the query is
  // dropped from the resulting URI.
  auto default_port = effective_loopback_redirect_uri("http://127.0.0.1:80/x?q=1");
  ASSERT_TRUE(default_port) << "port 80 counts as none: " << default_port.error();
  EXPECT_NE(port_of(default_port->redirect_uri.substr(0, default_port->redirect_uri.find('/', 7))),
            80);
  EXPECT_TRUE(default_port->redirect_uri.ends_with("/x"));

  // 99999 is above 65535, the highest TCP port.
  EXPECT_FALSE(effective_loopback_redirect_uri("http://127.0.0.1:99999/cb"));
}

TEST(LoopbackRedirect, FixedPortInUseThenReusedAfterACallback) {
  auto first = effective_loopback_redirect_uri("http://127.0.0.1:0/cb");
  ASSERT_TRUE(first);
  const std::uint16_t port =
      port_of(first->redirect_uri.substr(0, first->redirect_uri.find('/', 7)));
  const std::string fixed = "http://127.0.0.1:" + std::to_string(port) + "/cb";
  EXPECT_EQ(first->redirect_uri, fixed);

  // The first listener is still open inside "first", so a second bind to the same port has to
  // fail.
  auto taken = effective_loopback_redirect_uri(fixed);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "Address already in use");

  // A served callback leaves the closed connection in TIME_WAIT on our side;
  // the next sign-in on the same port still binds.
  auto callback = start_loopback_callback(std::move(first->listener), "/cb");
  EXPECT_NE(exchange(port, "GET /cb?code=1 HTTP/1.1\r\n\r\n").find("200 OK"), std::string::npos);
  callback->finish();
  auto again = effective_loopback_redirect_uri(fixed);
  EXPECT_TRUE(again) << again.error();
}

TEST(LoopbackCallback, StopAndCancelCloseThePortWithoutAnswering) {
  // The first pass ends the wait with finish() alone, the second cancels before finishing.
  for (bool cancel : {false, true}) {
    auto bound = effective_loopback_redirect_uri("http://127.0.0.1:0/auth/callback");
    ASSERT_TRUE(bound);
    const std::uint16_t port =
        port_of(bound->redirect_uri.substr(0, bound->redirect_uri.find('/', 7)));
    auto callback = start_loopback_callback(std::move(bound->listener), bound->path);
    // A connection that never sends does not pin the thread.
    const int silent = connect_to(port);
    ASSERT_GE(silent, 0);
    // Give the thread the chance to take it (it then waits on the connection).
    std::this_thread::sleep_for(100ms);
    if (cancel) {
      EXPECT_TRUE(callback->wait()->cancel());
      EXPECT_FALSE(callback->wait()->cancel()) << "only once";
    }
    // After a cancel this must leave the phase at Cancelled; Stopped is expected just when
    // finish() itself ended the wait.
    callback->finish();
    EXPECT_EQ(received(*callback), "closed");
    EXPECT_EQ(callback->wait()->phase(),
              cancel ? CallbackWait::Phase::Cancelled : CallbackWait::Phase::Stopped);
    char byte = 0;
    // End of stream gives 0 and a reset gives -1; either is accepted, while 1 would mean the
    // server had sent something.
    EXPECT_LE(::recv(silent, &byte, 1, 0), 0) << "closed without an answer";
    ::close(silent);
    EXPECT_EQ(connect_to(port), -1);
  }
}

TEST(PendingSignIns, CancelEndsDeepLinkAndWaitingLoopbackSignIns) {
  AuthState state;
  auto s = register_desktop_auth_callback(state, "S");
  auto t = register_desktop_auth_callback(state, "T");
  ASSERT_TRUE(s && t);
  EXPECT_TRUE(auth_oauth_cancel(state));
  // Read after the cancel because recv() is given no deadline here; by now the channel is expected
  // to be closed.
  EXPECT_EQ(s->recv().error(), OneshotError::Closed);
  EXPECT_EQ(t->recv().error(), OneshotError::Closed);
  EXPECT_FALSE(auth_oauth_cancel(state)) << "nothing left";
  EXPECT_FALSE(handle_desktop_auth_callback(state, "zendrik-desktop://cb?state=S"));

  // Loopback: a waiting one is cancelled; one whose request arrived goes on.
  auto waiting = std::make_shared<CallbackWait>();
  auto arrived = std::make_shared<CallbackWait>();
  // Moves this wait past the point where a cancel can take it, as if its request had already come
  // in.
  ASSERT_TRUE(arrived->claim_arrival());
  auto a = register_loopback_wait(state, waiting);
  auto b = register_loopback_wait(state, arrived);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  // True because one of the two was still waiting; the arrived one alone would give false, as the
  // repeated call below shows.
  EXPECT_TRUE(auth_oauth_cancel(state));
  EXPECT_EQ(waiting->phase(), CallbackWait::Phase::Cancelled);
  EXPECT_EQ(arrived->phase(), CallbackWait::Phase::Arrived);
  EXPECT_FALSE(auth_oauth_cancel(state)) << "the arrived one is past waiting";
  // Entries are removed by the id that registration returned, which is why the two ids must
  // differ.
  forget_loopback_wait(state, *a);
  forget_loopback_wait(state, *b);
  EXPECT_TRUE(state.loopback->with([](LoopbackWaitMap& m) { return m.waits.empty(); }).value());
  // No deep link completes a loopback sign-in.
  EXPECT_TRUE(state.pending->with([](auto& m) { return m.empty(); }).value());
}

}  // namespace
}  // namespace zendrik::auth

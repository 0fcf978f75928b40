/*
 * Runs a small HTTP server on a loopback port, with one thread that accepts and one more thread
 * for each accepted connection. A connection thread reads one request, records it, picks the
 * scripted answer by a shared counter and then writes it or stays silent. The mutex covers the
 * recorded requests, the counter, the thread list and the stopped flag; the script, the
 * descriptors and the port are set before the acceptor starts and only read afterwards. Stopping
 * writes to an eventfd that the waits poll next to their socket, then joins the acceptor before
 * the connection threads.
 */
#include "support/http_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

namespace zendrik::test {
namespace {

// Compared before each further read, so the buffer can pass this limit by up to one read of 4096
// bytes before the request is dropped.
constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxBody = 16 * 1024 * 1024;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The cast matters because std::tolower is undefined for negative values, which a plain
           // char can hold for bytes above 127.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Waits until fd is ready for `events` or the stop fd fires. False on stop.
bool wait_ready(int fd, short events, int stop_fd) {
  for (;;) {
    // Nobody reads the stop eventfd, so after one write it stays readable and wakes every present
    // and later waiter.
    pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    // Stop is tested before the socket, so a connection with data still pending ends as well.
    if (n < 0 || (fds[1].revents & POLLIN)) return false;
    // Hang-up and error bits count as ready too; the recv or send that follows then reports what
    // happened.
    if (fds[0].revents) return true;
  }
}

}  // namespace

ScriptedAnswer ScriptedAnswer::json(unsigned status, std::string body) {
  return {status, {{"Content-Type", "application/json"}}, std::move(body), false};
}

ScriptedAnswer ScriptedAnswer::text(unsigned status, std::string content_type, std::string body) {
  return {status, {{"Content-Type", std::move(content_type)}}, std::move(body), false};
}

ScriptedAnswer ScriptedAnswer::redirect(unsigned status, std::string location) {
  return {status, {{"Location", std::move(location)}}, {}, false};
}

ScriptedAnswer ScriptedAnswer::silence() {
  return {0, {}, {}, true};
}

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

// Lives on the heap at a fixed address, since the acceptor and the connection threads keep a
// pointer or reference to it until stop has joined them.
struct HttpResponder::State {
  std::vector<ScriptedAnswer> script;
  int listen_fd = -1;
  int stop_fd = -1;
  std::uint16_t port = 0;
  std::thread acceptor;

  mutable std::mutex mutex;
  std::vector<ReceivedRequest> requests;
  // Finished threads stay in this list until stop joins them.
  std::vector<std::thread> connections;
  // Counts requests that were read in full and indexes the script.
  std::size_t answered = 0;
  bool stopped = false;

  ~State() {
    if (listen_fd >= 0) ::close(listen_fd);
    if (stop_fd >= 0) ::close(stop_fd);
  }

  void accept_loop();
  void serve(int fd);
  std::optional<ReceivedRequest> read_request(int fd);
  bool send_all(int fd, std::string_view data);
};

HttpResponder::HttpResponder(std::vector<ScriptedAnswer> script)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.script = std::move(script);
  s.stop_fd = ::eventfd(0, EFD_CLOEXEC);
  s.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A throw from here on skips the destructor of HttpResponder, but state_ is already built, so
  // ~State closes whatever was opened. No thread runs yet.
  if (s.stop_fd < 0 || s.listen_fd < 0) throw std::runtime_error("responder: no socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname below writes the chosen one back into
  // addr.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(s.listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s.listen_fd, 64) != 0 ||
      ::getsockname(s.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("responder: cannot listen on 127.0.0.1");
  }
  s.port = ntohs(addr.sin_port);
  // Started last, because the thread uses the script, the descriptors and the port without a lock.
  s.acceptor = std::thread([&s] { s.accept_loop(); });
}

HttpResponder::~HttpResponder() {
  stop();
}

void HttpResponder::stop() {
  State& s = *state_;
  {
    // The lock is released before the joins below: the acceptor and the connection threads take
    // the same mutex, and joining them while holding it would deadlock.
    std::lock_guard lock(s.mutex);
    if (s.stopped) return;
    s.stopped = true;
  }
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(s.stop_fd, &one, sizeof one);
  if (s.acceptor.joinable()) s.acceptor.join();
  // The acceptor has ended, so no new connection thread can appear.
  for (std::thread& t : s.connections) t.join();
}

std::uint16_t HttpResponder::port() const {
  return state_->port;
}

std::string HttpResponder::url(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", state_->port, path);
}

std::vector<ReceivedRequest> HttpResponder::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

void HttpResponder::State::accept_loop() {
  while (wait_ready(listen_fd, POLLIN, stop_fd)) {
    // Non-blocking, so that recv and send return EAGAIN instead of blocking where the stop signal
    // would go unseen; the waiting is left to wait_ready.
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    std::lock_guard lock(mutex);
    connections.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

// Returns nothing when the client leaves early, the responder stops, the request line lacks its
// two spaces or a size limit is passed. The caller then closes without recording the request or
// using up an answer.
std::optional<ReceivedRequest> HttpResponder::State::read_request(int fd) {
  std::string data;
  std::size_t head_end = std::string::npos;
  char buf[4096];
  auto read_more = [&]() -> bool {
    for (;;) {
      if (!wait_ready(fd, POLLIN, stop_fd)) return false;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) {
        data.append(buf, static_cast<std::size_t>(n));
        return true;
      }
      if (n == 0) return false;
      if (errno != EAGAIN && errno != EINTR) return false;
    }
  };
  // The bytes that complete the head may already carry part of the body; they stay in data and are
  // counted below.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHead || !read_more()) return std::nullopt;
  }
  ReceivedRequest request;
  std::string_view head(data.data(), head_end);
  std::size_t line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  std::size_t sp1 = request_line.find(' ');
  std::size_t sp2 = request_line.find(' ', sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return std::nullopt;
  request.method = request_line.substr(0, sp1);
  // For "GET /a?b HTTP/1.1" the spaces are at 3 and 8, so the target is the 4 characters from
  // position 4, "/a?b".
  request.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t content_length = 0;
  while (line_end != std::string_view::npos) {
    std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    // The head excludes the final blank line, so the last header has no line end: line_end is npos
    // and substr takes the rest.
    std::string_view line = head.substr(start, line_end - start);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(line.substr(0, colon));
    std::string value(trim_ows(line.substr(colon + 1)));
    // Text that is not a number counts as 0, and an overflowing number becomes the largest value,
    // which the limit below rejects. If the header repeats, the last one counts.
    if (iequals(name, "Content-Length")) content_length = std::strtoull(value.c_str(), nullptr, 10);
    request.headers.emplace_back(std::move(name), std::move(value));
  }
  if (content_length > kMaxBody) return std::nullopt;
  std::size_t body_start = head_end + 4;
  // An append may move the buffer of data, so the views into it must not be used from here on; the
  // request already holds its own copies.
  while (data.size() - body_start < content_length) {
    if (!read_more()) return std::nullopt;
  }
  request.body = data.substr(body_start, content_length);
  return request;
}

bool HttpResponder::State::send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      // A full send buffer is waited out here, and the loop then goes on with the bytes not yet
      // sent.
      if (!wait_ready(fd, POLLOUT, stop_fd)) return false;
    } else {
      return false;
    }
  }
  return true;
}

void HttpResponder::State::serve(int fd) {
  std::optional<ReceivedRequest> request = read_request(fd);
  if (!request) return;
  ScriptedAnswer answer{404, {}, "no scripted answer", false};
  {
    // One lock covers both the record and the choice, so the position in requests() and the
    // position in the script agree even when connections overlap.
    std::lock_guard lock(mutex);
    requests.push_back(std::move(*request));
    // With two answers, the first three requests get indexes 0, 1 and 1. An empty script leaves
    // the 404 above.
    if (!script.empty()) answer = script[std::min(answered, script.size() - 1)];
    ++answered;
  }
  if (answer.silent) {
    // Hold the connection until the responder stops or the client leaves.
    char byte;
    while (wait_ready(fd, POLLIN, stop_fd)) {
      ssize_t n = ::recv(fd, &byte, 1, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
    }
    return;
  }
  std::string out = fmt::format("HTTP/1.1 {} Scripted\r\n", answer.status);
  bool has_length = false;
  for (const auto& [name, value] : answer.headers) {
    has_length = has_length || iequals(name, "Content-Length");
    out += fmt::format("{}: {}\r\n", name, value);
  }
  // A script that sets its own Content-Length can therefore announce a length that differs from
  // the body.
  if (!has_length) out += fmt::format("Content-Length: {}\r\n", answer.body.size());
  out += "Connection: close\r\n\r\n";
  out += answer.body;
  if (!send_all(fd, out)) return;
  // Close only after the client has closed its end: closing with its bytes
  // unread would reset the connection and could destroy the answer in flight.
  ::shutdown(fd, SHUT_WR);
  char buf[512];
  while (wait_ready(fd, POLLIN, stop_fd)) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
  }
}

std::uint16_t closed_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("closed_loopback_port: no socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still zero, so the kernel picks one and getsockname reports it.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("closed_loopback_port: cannot bind");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace zendrik::test

/*
 * Runs an HTTP or HTTPS server on a kernel-chosen port and lets a test's handler shape the answer.
 * The constructor binds, loads TLS and starts an acceptor, which gives each connection a worker
 * thread. The worker shakes hands on TLS, reads one request, records it and calls the handler with
 * an Exchange, whose writes go through the Connection to the plain or the TLS socket. One mutex
 * guards the stopped flag, the set of open sockets and the records that tests read. The destructor
 * sets the flag, shuts the sockets down, wakes the waits and joins the acceptor before the
 * workers.
 */
#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "http/status.h"
#include "loopback_http/request.h"
#include "loopback_http/respond.h"

namespace zendrik::test {
namespace {

// Longest time a worker waits in close_gracefully for the client to close its side.
constexpr std::chrono::milliseconds kDrainLimit{2000};

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds only A to Z, whatever the locale: 'A' is 65 and becomes 97, 'a'. Other bytes must
    // match exactly.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Takes the oldest entry from this thread's OpenSSL error queue. The connection code clears the
// queue before each operation, so that the text belongs to the call that failed.
std::string tls_error_text() {
  const unsigned long code = ERR_get_error();
  if (code == 0) return "TLS error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Gives an empty string when the peer is no longer known or the family is neither IPv4 nor IPv6.
std::string peer_address(int fd) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return {};
  char text[INET6_ADDRSTRLEN] = {};
  if (peer.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
  } else if (peer.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr, text, sizeof text);
  }
  return text;
}

// A write to a peer that has gone away raises SIGPIPE unless the thread
// blocks it (OpenSSL writes with plain write()); blocked, the write fails
// with EPIPE instead.
void block_sigpipe_in_this_thread() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace

// When a name repeats, the first value is returned; the others can still be found in headers.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (ascii_iequals(key, name)) return value;
  }
  return std::nullopt;
}

// Shared by the acceptor, the workers and the owner. The handler, options, descriptors, port and
// TLS context are set before the acceptor starts and then only read, so they need no lock. Workers
// can call the one handler at the same time, so any state it changes needs its own protection.
struct LoopbackServer::State {
  Handler handler;
  Options options;
  int listen_fd = -1;
  int stop_fd = -1;
  std::uint16_t port = 0;
  bool ipv6 = false;
  SSL_CTX* tls = nullptr;
  std::thread acceptor;

  struct Worker {
    std::thread thread;
    // Shared with the thread, which holds its own copy, so the flag stays valid while the vector
    // moves or erases its workers.
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> workers;  // touched by the acceptor only, then by stop

  mutable std::mutex mutex;
  std::condition_variable stop_signal;
  bool stopped = false;
  // A socket is in here from the start of serve until it is closed; the destructor uses the set to
  // end blocked reads and writes.
  std::set<int> open_connections;
  std::vector<RecordedRequest> requests;
  std::vector<std::string> errors;
  std::size_t accepted = 0;

  // Also cleans up when the constructor throws halfway; a descriptor that was never opened is
  // still -1.
  ~State() {
    if (listen_fd >= 0) ::close(listen_fd);
    if (stop_fd >= 0) ::close(stop_fd);
    if (tls) SSL_CTX_free(tls);
  }

  void listen();
  void setup_tls();
  void accept_loop();
  void serve(int fd);
  // Locks the mutex, which is not recursive, so a caller must not hold it already.
  bool stopping() const {
    std::lock_guard lock(mutex);
    return stopped;
  }
  void record_error(std::string text) {
    std::lock_guard lock(mutex);
    errors.push_back(std::move(text));
  }
};

// The server's side of one connection: the reader's byte source on TLS, the
// writer's sink on both.
struct Exchange::Connection final : loopback_http::ByteSource, loopback_http::ByteSink {
  LoopbackServer::State& server;
  int fd;
  SSL* ssl = nullptr;
  // Set by a failed write or by Exchange::close and never reset.
  std::atomic<bool> gone{false};

  Connection(LoopbackServer::State& s, int socket) : server(s), fd(socket) {}
  ~Connection() override {
    if (ssl) SSL_free(ssl);
  }

  // Used on TLS only, so ssl must be set; plain connections are read through the descriptor.
  // Returns 0 at the orderly end of the stream.
  std::expected<std::size_t, std::string> read(std::span<char> buffer) override {
    ERR_clear_error();
    // Bytes that OpenSSL has already decrypted do not make the socket readable, so polling while
    // some are pending could time out with data at hand.
    if (SSL_pending(ssl) == 0) {
      pollfd pfd{fd, POLLIN, 0};
      const int idle = static_cast<int>(loopback_http::kDefaultReadIdle.count());
      int ready;
      while ((ready = ::poll(&pfd, 1, idle)) < 0 && errno == EINTR) {
      }
      if (ready == 0) return std::unexpected("read timed out");
    }
    // SSL_read takes an int, hence the cap; a short read is fine because the count is returned.
    const int n = SSL_read(ssl, buffer.data(),
                           static_cast<int>(std::min<std::size_t>(buffer.size(), INT_MAX)));
    if (n > 0) return static_cast<std::size_t>(n);
    const int error = SSL_get_error(ssl, n);
    if (error == SSL_ERROR_ZERO_RETURN) return 0;
    return std::unexpected(tls_error_text());
  }

  bool write_all(std::string_view bytes) override {
    if (gone) return false;
    bool ok = true;
    if (!ssl) {
      ok = loopback_http::SocketSink(fd).write_all(bytes);
    } else {
      ERR_clear_error();
      while (ok && !bytes.empty()) {
        const int n = SSL_write(ssl, bytes.data(),
                                static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX)));
        if (n > 0) {
          bytes.remove_prefix(static_cast<std::size_t>(n));
        } else {
          // The socket is blocking, so a result of zero or less is taken as a lost connection and
          // not retried.
          ok = false;
        }
      }
    }
    if (!ok) gone = true;
    return ok;
  }

  // Sends what remains, says goodbye, and waits a little for the client to
  // close its side, so that closing does not reset an answer still in flight.
  void close_gracefully() {
    // After a failed write or a deliberate close there is nothing left to deliver, and an abrupt
    // end stays abrupt.
    if (gone) return;
    if (ssl) SSL_shutdown(ssl);
    ::shutdown(fd, SHUT_WR);
    // The deadline is fixed once, so a client that keeps sending cannot extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
    char scratch[4096];
    for (;;) {
      // Rounded up, so that a remainder of 0.4 ms still polls for 1 ms instead of counting as
      // expired.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
              .count();
      if (left <= 0) return;
      pollfd pfd{fd, POLLIN, 0};
      const int ready = ::poll(&pfd, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return;
      const ssize_t n = ::recv(fd, scratch, sizeof scratch, 0);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
    }
  }
};

void Exchange::respond(int status, HeaderList headers, std::string body) {
  const auto code = static_cast<std::uint16_t>(status);
  loopback_http::respond(connection_, code, http::reason_phrase(code), headers, body);
}

// Sends just the headers given and adds no length or connection header, so the handler has to
// frame the body itself. A failed write is not reported here; it shows in peer_gone.
void Exchange::head(int status, HeaderList headers) {
  std::string text = fmt::format("HTTP/1.1 {} {}\r\n", status, http::reason_phrase(status));
  for (const auto& [name, value] : headers) text += fmt::format("{}: {}\r\n", name, value);
  text += "\r\n";
  connection_.write_all(text);
}

void Exchange::write(std::string_view bytes) {
  connection_.write_all(bytes);
}

void Exchange::stall(std::chrono::milliseconds d) {
  LoopbackServer::State& server = connection_.server;
  std::unique_lock lock(server.mutex);
  // The wait releases the mutex, so other connections go on meanwhile. The condition also covers a
  // stop that came before the wait, and it reads the flag directly because stopping() would lock
  // again.
  server.stop_signal.wait_for(lock, d, [&] { return server.stopped; });
}

void Exchange::close() {
  // A second call, or one after a failed write, does nothing. The descriptor is only shut down;
  // serve still closes it, so its number cannot be reused while it is in open_connections.
  if (connection_.gone.exchange(true)) return;
  ::shutdown(connection_.fd, SHUT_RDWR);
}

// Does not probe the socket: a client that left between two writes goes unnoticed until a write
// fails.
bool Exchange::peer_gone() const {
  return connection_.gone;
}

bool Exchange::wait_for_client_close() {
  // The server's stop shuts the socket down, which ends the wait as well.
  char scratch[4096];
  for (;;) {
    pollfd pfd{connection_.fd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return false;
    const ssize_t n = ::recv(connection_.fd, scratch, sizeof scratch, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // The destructor sets the flag before it shuts sockets down, so an end caused by the stop
    // returns false, while a close or reset by the client returns true.
    if (n <= 0) return !connection_.server.stopping();
  }
}

void LoopbackServer::State::listen() {
  stop_fd = ::eventfd(0, EFD_CLOEXEC);
  if (stop_fd < 0) throw std::runtime_error("loopback server: no eventfd");
  sockaddr_storage address{};
  socklen_t address_len = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  // Only numeric addresses parse, first as IPv4 and then as IPv6; a name such as "localhost"
  // reaches the throw. The port stays zero, so the kernel chooses it.
  if (::inet_pton(AF_INET, options.bind_address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    address_len = sizeof *v4;
  } else if (::inet_pton(AF_INET6, options.bind_address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    address_len = sizeof *v6;
    ipv6 = true;
  } else {
    throw std::runtime_error("loopback server: not an address: " + options.bind_address);
  }
  listen_fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<sockaddr*>(&address), address_len) != 0 ||
      ::listen(listen_fd, 128) != 0 ||
      ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&address), &address_len) != 0) {
    throw std::runtime_error("loopback server: cannot listen on " + options.bind_address);
  }
  port = ntohs(ipv6 ? v6->sin6_port : v4->sin_port);
}

void LoopbackServer::State::setup_tls() {
  // With neither file set, tls stays null, and that is what selects plain HTTP everywhere else.
  if (!options.tls_cert && !options.tls_key) return;
  if (!options.tls_cert || !options.tls_key) {
    throw std::runtime_error("loopback server: TLS needs both a certificate and a key");
  }
  tls = SSL_CTX_new(TLS_server_method());
  if (!tls || SSL_CTX_use_certificate_chain_file(tls, options.tls_cert->c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(tls, options.tls_key->c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(tls) != 1) {
    throw std::runtime_error("loopback server: cannot load the TLS certificate: " +
                             tls_error_text());
  }
  // A client that drops the connection without a closing alert then reads as a normal end of
  // stream, not as an error.
  SSL_CTX_set_options(tls, SSL_OP_IGNORE_UNEXPECTED_EOF);
}

void LoopbackServer::State::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    const int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (fds[1].revents & POLLIN)) return;
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard lock(mutex);
      ++accepted;
    }
    // Joins finished workers on each new connection, so the list does not grow with every
    // connection served. The flag is the last thing a worker sets, so the join hardly waits.
    std::erase_if(workers, [](Worker& w) {
      if (!*w.done) return false;
      w.thread.join();
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers.push_back({std::thread([this, fd, done] {
                         serve(fd);
                         *done = true;
                       }),
                       done});
  }
}

void LoopbackServer::State::serve(int fd) {
  // The signal mask belongs to the thread, so each worker sets it before its first write.
  block_sigpipe_in_this_thread();
  {
    std::lock_guard lock(mutex);
    // The destructor may already have gone through open_connections; a socket added now would
    // never be shut down, so the worker closes it itself.
    if (stopped) {
      ::close(fd);
      return;
    }
    open_connections.insert(fd);
  }
  {
    // This scope ends before the descriptor is closed, so the SSL object is freed while its socket
    // is still open.
    Exchange::Connection connection(*this, fd);
    Exchange exchange(connection);
    bool handshake_ok = true;
    if (tls) {
      connection.ssl = SSL_new(tls);
      SSL_set_fd(connection.ssl, fd);
      ERR_clear_error();
      if (SSL_accept(connection.ssl) != 1) {
        record_error("TLS handshake failed: " + tls_error_text());
        handshake_ok = false;
      }
    }
    if (handshake_ok) {
      auto request =
          tls ? loopback_http::read_request(connection) : loopback_http::read_request(fd);
      // During a stop the failed read comes from the server's own shutdown, so it is neither
      // recorded nor answered.
      if (!request && !stopping()) {
        record_error(request.error());
        exchange.respond(400, {{"Content-Type", "text/plain; charset=utf-8"}}, request.error());
      } else if (request) {
        RecordedRequest recorded{std::move(request->method),  std::move(request->path),
                                 std::move(request->version), std::move(request->headers),
                                 std::move(request->body),    peer_address(fd)};
        {
          std::lock_guard lock(mutex);
          // Stored before the handler runs, so a test can see the request while its handler is
          // still stalling.
          requests.push_back(recorded);
        }
        // An exception that left the thread function would end the whole process, so a
        // std::exception becomes an entry in the error list.
        try {
          handler(recorded, exchange);
        } catch (const std::exception& e) {
          record_error(std::string("handler failed: ") + e.what());
        }
      }
      connection.close_gracefully();
    }
  }
  // Removing and closing under one lock keeps the destructor from shutting down a number that the
  // system has already given to another socket.
  std::lock_guard lock(mutex);
  open_connections.erase(fd);
  ::close(fd);
}

LoopbackServer::LoopbackServer(Handler handler, Options options)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.handler = std::move(handler);
  s.options = std::move(options);
  s.listen();
  s.setup_tls();
  // Started only after the steps that can throw on bad options, since destroying a joinable thread
  // would end the process.
  s.acceptor = std::thread([&s] { s.accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  State& s = *state_;
  {
    // Flag and shutdown share one lock, so a worker is either in the set and shut down here, or
    // sees the flag when it starts.
    std::lock_guard lock(s.mutex);
    s.stopped = true;
    for (int fd : s.open_connections) ::shutdown(fd, SHUT_RDWR);
  }
  s.stop_signal.notify_all();
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(s.stop_fd, &one, sizeof one);
  // Only the acceptor changes the worker list, so once it has ended the list can be walked without
  // a lock. The mutex must be free here, because workers take it to finish. A handler that blocks
  // on something of its own delays this join.
  s.acceptor.join();
  for (State::Worker& w : s.workers) w.thread.join();
}

std::uint16_t LoopbackServer::port() const {
  return state_->port;
}

std::string LoopbackServer::origin() const {
  const char* scheme = state_->tls ? "https" : "http";
  if (state_->ipv6)
    return fmt::format("{}://[{}]:{}", scheme, state_->options.bind_address, port());
  return fmt::format("{}://{}:{}", scheme, state_->options.bind_address, port());
}

std::string LoopbackServer::url(std::string_view path) const {
  return origin() + std::string(path);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

// Includes connections that failed the TLS handshake or never sent a valid request, so it can
// exceed the number of requests.
std::size_t LoopbackServer::connections_accepted() const {
  std::lock_guard lock(state_->mutex);
  return state_->accepted;
}

std::vector<std::string> LoopbackServer::connection_errors() const {
  std::lock_guard lock(state_->mutex);
  return state_->errors;
}

}  // namespace zendrik::test

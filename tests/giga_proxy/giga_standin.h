// stand-ins/gigachat as a child in its own process group, the settings that
// point the in-process proxy at it, and a raw HTTP/1.1 client for the proxy.
#pragma once

#include "lib/json.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "test_paths.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <boost/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zendrik::giga_proxy::test_support {

// Sends the bytes and reads until the other side closes the connection.
inline std::string raw_exchange(std::uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Limits each recv(), not the whole exchange: a peer that keeps the connection open without
  // sending ends the loop after 30 seconds, and what has arrived so far is returned.
  timeval timeout{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string answer;
  // A failed connection gives an empty answer instead of an error, which Answer::status() then
  // shows as 0.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[8192];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
  }
  ::close(fd);
  return answer;
}

struct Answer {
  std::string head, body;
  // "HTTP/1.1 " is 9 characters long, so the code is the three after it: "HTTP/1.1 200 OK" gives
  // 200. A head too short for that gives 0.
  int status() const { return head.size() > 12 ? std::stoi(head.substr(9, 3)) : 0; }
};

// "http://127.0.0.1:PORT/SCOPE/v1" + route, sent with the given headers.
inline Answer call(const std::string& local_base, const std::string& method,
                   const std::string& route, const std::vector<std::string>& headers,
                   const std::string& body = "") {
  std::string rest = local_base.substr(17);  // after "http://127.0.0.1:"
  // stoi() stops at the slash: "8080/abc/v1" gives port 8080, and with the route "/models" the
  // path below becomes "/abc/v1/models".
  auto port = static_cast<std::uint16_t>(std::stoi(rest));
  std::string path = rest.substr(rest.find('/')) + route;
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  // No Connection header is added here. raw_exchange() waits for the close, so a caller who wants
  // the answer without that wait passes "Connection: close".
  for (const auto& header : headers) request += header + "\r\n";
  // A POST without a body still announces a length of 0; other methods without a body send no
  // length at all.
  if (!body.empty() || method == "POST") {
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  request += "\r\n" + body;
  std::string raw = raw_exchange(port, request);
  std::size_t end = raw.find("\r\n\r\n");
  // Without a blank line the headers did not arrive whole, so everything received goes into the
  // head, where a failed test can show it.
  if (end == std::string::npos) return {raw, ""};
  // The body is kept as it came over the wire, so a chunked answer still contains its chunk sizes.
  return {raw.substr(0, end), raw.substr(end + 4)};
}

// Owns the node process from start to stop. The constructor returns only once the ports are known,
// so a finished object can be used at once.
class StandIn {
 public:
  StandIn(const std::filesystem::path& cert, const std::filesystem::path& key) {
    platform::Command command("node");
    command.arg((test::source_dir() / "stand-ins/gigachat/server.mjs").string())
        .args({"--cert", cert.string(), "--key", key.string()})
        .set_stdout(platform::Stdio::pipe)
        .set_stdin(platform::Stdio::null)
        .new_process_group();
    auto child = platform::spawn(command);
    if (!child) throw std::runtime_error(child.error());
    child_.emplace(std::move(*child));
    std::string line;
    pollfd wait{child_->stdout_pipe().get(), POLLIN, 0};
    // A generous bound: a busy machine may take its time to start node.
    while (line.find('\n') == std::string::npos && ::poll(&wait, 1, 60'000) > 0) {
      char buffer[256];
      ssize_t n = ::read(wait.fd, buffer, sizeof buffer);
      // The child closed its output or the read failed. What was read so far goes to the parser,
      // and the exception below quotes it.
      if (n <= 0) break;
      line.append(buffer, n);
    }
    auto ports = parse_json(line);
    if (!ports) throw std::runtime_error("the stand-in printed no ports: " + line);
    auto port = [&](const char* name) {
      return static_cast<std::uint16_t>(ports->at(name).to_number<int>());
    };
    api = port("api");
    second = port("second");
    other = port("other");
    oauth = port("oauth");
    control_port = port("control");
  }
  ~StandIn() {
    if (child_) {
      // The signal goes to the whole group, so processes that node started in it are reached too;
      // the wait then gives the child up to two seconds to end.
      child_->stop_group(SIGTERM);  // killpg
      child_->wait_for(std::chrono::steady_clock::now() + std::chrono::seconds(2));
    }
  }

  static std::string origin(std::uint16_t port) {
    return "https://127.0.0.1:" + std::to_string(port);
  }

  // A control route; gives the answer's body parsed.
  boost::json::value control(const std::string& method, const std::string& path,
                             const std::string& body = "") const {
    // Control routes speak plain HTTP, unlike the addresses from origin(). "Connection: close"
    // lets raw_exchange() return as soon as the answer is complete.
    std::string answer =
        raw_exchange(control_port,
                     method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    // An answer that is not JSON becomes null.
    return parse_json(answer.substr(answer.find("\r\n\r\n") + 4)).value_or(nullptr);
  }

  // The API requests whose bearer token was issued for `key`.
  std::vector<boost::json::object> requests_of(const std::string& key) const {
    std::vector<boost::json::object> found;
    boost::json::value all = control("GET", "/requests");
    for (const auto& request : all.as_array()) {
      for (const auto& header : request.at("headers").as_array()) {
        std::string value(header.as_array()[1].as_string());
        // The dash after the key ends it: key "a" finds "Bearer tok-a-1" but not "Bearer
        // tok-ab-1".
        if (value.starts_with("Bearer tok-" + key + "-")) found.push_back(request.as_object());
      }
    }
    return found;
  }

  std::uint16_t api = 0, second = 0, other = 0, oauth = 0, control_port = 0;

 private:
  std::optional<platform::Child> child_;
};

// The first header of that name (any case) of a recorded request.
inline std::optional<std::string> recorded_header(const boost::json::object& request,
                                                  std::string_view name) {
  for (const auto& header : request.at("headers").as_array()) {
    std::string key(header.as_array()[0].as_string());
    // The lengths are compared first because std::equal() reads as many characters from `name` as
    // `key` has.
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(),
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      return std::string(header.as_array()[1].as_string());
    }
  }
  return std::nullopt;
}

// One stand-in per test process, with the proxy's settings pointing at it
// (set before the first ensure(), since the proxy is process-wide).
struct Environment {
  test::TempDir dir;
  test::TestCa ca;
  std::unique_ptr<StandIn> stand_in;
  Environment() {
    ca = test::make_test_ca(dir.path() / "ca");
    // A proxy set on the machine could otherwise receive the requests meant for the loopback
    // ports.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      ::unsetenv(name);
    }
    // Must come after the certificates, which it is given, and before the settings below, whose
    // addresses contain the ports it reports.
    stand_in = std::make_unique<StandIn>(ca.server_cert, ca.server_key);
    ::setenv("ZENDRIK_EXTRA_CA_FILE", ca.ca_cert.c_str(), 1);
    ::setenv("HOME", dir.path().c_str(), 1);
    ::setenv("ZENDRIK_GIGACHAT_API_BASE", (StandIn::origin(stand_in->api) + "/api/v1").c_str(), 1);
    ::setenv("ZENDRIK_GIGACHAT_SECOND_BASE", (StandIn::origin(stand_in->second) + "/v1").c_str(),
             1);
    ::setenv("ZENDRIK_GIGACHAT_OAUTH_URL",
             (StandIn::origin(stand_in->oauth) + "/api/v2/oauth").c_str(), 1);
    ::setenv("ZENDRIK_GIGACHAT_RETRY_UNIT_MS", "50", 1);
  }
  // This address is not among the settings above; a test that needs it has to pass it on itself.
  std::string other_base() const { return StandIn::origin(stand_in->other) + "/api/v1"; }
};

inline Environment& environment() {
  // Built on the first call, so a test must call this before it first uses the proxy. The
  // variables it sets stay in place for the rest of the process.
  static Environment env;  // destroyed at exit, which stops the stand-in's group
  return env;
}

}  // namespace zendrik::giga_proxy::test_support

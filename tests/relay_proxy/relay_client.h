// Test helpers for the relay: a raw HTTP/1.1 exchange on loopback, the log
// lines of one route with their changing values masked, and the settings an
// in-process relay reads (log folder, extra CA, no proxies).
#pragma once

#include "lib/json.h"
#include "relay_proxy/log_file.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace zendrik::relay_proxy::test_support {

// Sends the bytes and reads until the relay closes the connection.
inline std::string raw_exchange(std::uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[8192];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
  }
  ::close(fd);
  return answer;
}

// The port and the path of a local URL "http://127.0.0.1:PORT/PATH".
inline std::uint16_t port_of(const std::string& local_url) {
  return static_cast<std::uint16_t>(std::stoi(local_url.substr(17)));
}
inline std::string path_of(const std::string& local_url) {
  return local_url.substr(local_url.find('/', 7));
}

// The log's lines for one upstream id, changing values replaced by "#".
inline std::vector<std::string> masked_lines(const std::string& route_id) {
  std::ifstream in(log_path());
  std::vector<std::string> lines;
  static const std::regex volatile_values(
      R"re("(transport_id|time_ms|duration_ms|first_byte_ms)":("[^"]*"|[0-9]+))re");
  for (std::string line; std::getline(in, line);) {
    if (line.find("\"route_id\":\"" + route_id + "\"") == std::string::npos) continue;
    lines.push_back(std::regex_replace(line, volatile_values, "\"$1\":#"));
  }
  return lines;
}

inline std::vector<std::string> raw_lines(const std::string& route_id) {
  std::ifstream in(log_path());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (line.find("\"route_id\":\"" + route_id + "\"") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// Proxies from the environment would take the provider requests elsewhere.
inline void clear_proxy_settings() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    ::unsetenv(name);
  }
}

}  // namespace zendrik::relay_proxy::test_support

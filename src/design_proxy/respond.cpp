#include "design_proxy/respond.h"

#include "platform/text.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace zendrik::design_proxy {

std::string answer_head(std::uint16_t status, std::string_view reason, const Headers& headers,
                        std::uint64_t body_length) {
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", status, reason);
  for (const auto& [name, value] : headers) {
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  head += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", body_length);
  return head;
}

void respond(ByteSink& out, std::uint16_t status, std::string_view reason, const Headers& headers,
             std::string_view body) {
  out.write_all(answer_head(status, reason, headers, body.size()));
  out.write_all(body);
}

void respond(int connection, std::uint16_t status, std::string_view reason, const Headers& headers,
             std::string_view body) {
  SocketSink sink(connection);
  respond(sink, status, reason, headers, body);
}

bool hop_by_hop(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kNames{
      "te",         "host",           "upgrade",          "trailer",          "connection",
      "keep-alive", "content-length", "proxy-connection", "transfer-encoding"};
  const std::string lowered = platform::ascii_lower(name);
  return std::find(kNames.begin(), kNames.end(), lowered) != kNames.end();
}

}  // namespace zendrik::design_proxy

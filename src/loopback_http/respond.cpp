/*
 * Builds the head of an answer as text and sends it with the body through a ByteSink. Both kinds
 * of head share the status and header lines and differ only in their framing lines. The socket
 * form of respond wraps the connection in a sink and goes through the sink form.
 */
#include "loopback_http/respond.h"

#include "platform/text.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace zendrik::loopback_http {

namespace {

// The status line and one line per header, in the caller's order.
std::string status_and_headers(std::uint16_t status, std::string_view reason,
                               const Headers& headers) {
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", status, reason);
  for (const auto& [name, value] : headers) {
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  return head;
}

}  // namespace

std::string answer_head(std::uint16_t status, std::string_view reason, const Headers& headers,
                        std::uint64_t body_length) {
  std::string head = status_and_headers(status, reason, headers);
  // The blank line at the end closes the head; what is written next is body.
  head += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", body_length);
  return head;
}

std::string streamed_answer_head(std::uint16_t status, std::string_view reason,
                                 const Headers& headers) {
  std::string head = status_and_headers(status, reason, headers);
  head += "Connection: close\r\n\r\n";
  return head;
}

void respond(ByteSink& out, std::uint16_t status, std::string_view reason, const Headers& headers,
             std::string_view body, const RespondOptions& options) {
  // The length is taken from the body itself, so Content-Length matches the bytes handed to the
  // sink.
  std::string head = answer_head(status, reason, headers, body.size());
  if (options.one_write) {
    head += body;
    out.write_all(head);
    return;
  }
  out.write_all(head);
  // An empty body still makes this second call, with no bytes.
  out.write_all(body);
}

void respond(int connection, std::uint16_t status, std::string_view reason, const Headers& headers,
             std::string_view body, const RespondOptions& options) {
  SocketSink sink(connection);
  respond(sink, status, reason, headers, body, options);
}

bool hop_by_hop(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kNames{
      "te",         "host",           "upgrade",          "trailer",          "connection",
      "keep-alive", "content-length", "proxy-connection", "transfer-encoding"};
  // The names in the table must stay lower case, since the comparison is exact: "Keep-Alive" is
  // lowered and then matches.
  const std::string lowered = platform::ascii_lower(name);
  return std::find(kNames.begin(), kNames.end(), lowered) != kNames.end();
}

}  // namespace zendrik::loopback_http

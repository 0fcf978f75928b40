// Writing one complete answer on a loopback connection, and the header names
// a proxy never copies from one side to the other.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "loopback_http/byte_stream.h"
#include "loopback_http/request.h"

namespace zendrik::loopback_http {

// The answer's head: "HTTP/1.1 <status> <reason>\r\n" (the reason as given,
// an empty one leaving the space), one "<name>: <value>\r\n" per header in
// the caller's order, then "Content-Length: <body_length>\r\nConnection:
// close\r\n\r\n". Callers pass no framing headers of their own.
std::string answer_head(std::uint16_t status, std::string_view reason, const Headers& headers,
                        std::uint64_t body_length);

// The head of an answer whose body ends with the connection (a stream of
// unknown length): as answer_head, but with no Content-Length line, only
// "Connection: close\r\n\r\n" after the caller's headers.
std::string streamed_answer_head(std::uint16_t status, std::string_view reason,
                                 const Headers& headers);

struct RespondOptions {
  // Head and body joined into one write instead of two: for a one-shot
  // server whose socket keeps Nagle's algorithm (no TCP_NODELAY), so that a
  // small page leaves in one piece instead of waiting for the head's ACK.
  bool one_write = false;
};

// Writes the head, then the body, each as one complete write (or both as
// one, see RespondOptions). A failed write is ignored (the peer has gone
// away) and the body write is still attempted. The caller closes the
// connection afterwards.
void respond(ByteSink& out, std::uint16_t status, std::string_view reason, const Headers& headers,
             std::string_view body, const RespondOptions& options = {});
// The same on a socket, written with MSG_NOSIGNAL.
void respond(int connection, std::uint16_t status, std::string_view reason, const Headers& headers,
             std::string_view body, const RespondOptions& options = {});

// True for the nine hop-by-hop names, in any ASCII case: te, host, upgrade,
// trailer, connection, keep-alive, content-length, proxy-connection,
// transfer-encoding.
bool hop_by_hop(std::string_view name);

}  // namespace zendrik::loopback_http

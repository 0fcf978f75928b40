// The receive buffer of the client's pull API (Client::send, then read):
// libcurl hands a response body over in chunks of up to this many bytes.
// A raw libcurl reference given the same size does the same work.
#pragma once

namespace zendrik::http {

inline constexpr long kPullBufferBytes = 128 * 1024;

}  // namespace zendrik::http

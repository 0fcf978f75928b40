// One connection cache for all the requests of a client: connections, TLS
// sessions and name lookups are kept between requests, so a client that
// talks to the same host again skips the TCP and TLS handshakes. Internal to
// the client.
#pragma once

#include <array>
#include <memory>
#include <mutex>

typedef void CURLSH;

namespace zendrik::http {

class ConnectionShare {
 public:
  // Null when libcurl cannot make a share (requests then connect afresh).
  static std::shared_ptr<ConnectionShare> create();
  ~ConnectionShare();
  ConnectionShare(const ConnectionShare&) = delete;
  ConnectionShare& operator=(const ConnectionShare&) = delete;

  CURLSH* handle() const { return share_; }

 private:
  ConnectionShare() = default;
  friend struct ShareLocks;

  CURLSH* share_ = nullptr;
  // One lock per kind of shared data (libcurl's curl_lock_data values).
  std::array<std::mutex, 16> locks_;
};

}  // namespace zendrik::http

// One connection cache for all the requests of a client: connections, TLS
// sessions and name lookups are kept between requests, so a client that
// talks to the same host again skips the TCP and TLS handshakes. It also
// keeps the client's idle multi handles: each holds the certificate store
// libcurl built for its first TLS connection, so a later new connection does
// not parse the system's CA bundle again, and a request does not pay for a
// new multi handle. Internal to the client.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <vector>

typedef void CURLSH;
typedef void CURLM;

namespace zendrik::http {

class ConnectionShare {
 public:
  // Null when libcurl cannot make a share (requests then connect afresh).
  static std::shared_ptr<ConnectionShare> create();
  ~ConnectionShare();
  ConnectionShare(const ConnectionShare&) = delete;
  ConnectionShare& operator=(const ConnectionShare&) = delete;

  CURLSH* handle() const { return share_; }

  // An idle multi handle of this client, or a new one; null when libcurl
  // cannot make one. Only this client's transfers ever use it, so the
  // certificate store it caches holds this client's extra roots and no
  // other's.
  CURLM* take_multi();
  // Takes back a multi handle whose transfer has been removed from it.
  void give_back(CURLM* multi);

 private:
  ConnectionShare() = default;
  friend struct ShareLocks;

  CURLSH* share_ = nullptr;
  // One lock per kind of shared data (libcurl's curl_lock_data values).
  std::array<std::mutex, 16> locks_;

  std::mutex idle_lock_;
  std::vector<CURLM*> idle_multis_;  // at most kKeptMultis
};

}  // namespace zendrik::http

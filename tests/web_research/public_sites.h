// The public-sites stand-in for C++ tests: started once per test, reached
// through an injected guard that resolves "*.test" names to its loopback
// port ("private.test" to 10.0.0.5) and admits 127.0.0.1 only.
#pragma once

#include "public_http/public_http.h"
#include "support/node_stand_in.h"

#include <string>
#include <string_view>
#include <vector>

namespace zendrik::test {

class PublicSites {
 public:
  struct Request {
    std::string host;
    std::string path;
    std::string range;  // empty when the request had none
  };

  PublicSites();

  // "http://<host>:<port><path>"
  std::string url(std::string_view host, std::string_view path) const;
  const public_http::Guard& guard() const { return guard_; }
  std::uint16_t port() const { return port_; }

  // The requests the stand-in has seen since the last reset, oldest first.
  std::vector<Request> log() const;
  void reset_log() const;

 private:
  NodeStandIn node_;
  std::uint16_t port_ = 0;
  public_http::Guard guard_;
};

}  // namespace zendrik::test

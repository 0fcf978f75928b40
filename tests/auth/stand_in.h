// The Zendrik ID stand-in (stand-ins/zendrik-id/server.mjs) in its own
// process group, with its control routes.
#pragma once

#include "support/node_stand_in.h"

#include <boost/json/value.hpp>

#include <optional>
#include <string>

namespace zendrik::test {

struct StandInTls {
  std::string cert_file;  // PEM leaf for 127.0.0.1
  std::string key_file;
};

class ZendrikIdStandIn {
 public:
  // Starts it and reads its origin (and, with `tls`, the origin of its HTTPS
  // listener); throws std::runtime_error when it cannot.
  ZendrikIdStandIn();
  explicit ZendrikIdStandIn(std::optional<StandInTls> tls);

  const std::string& origin() const { return node_.origin(); }
  const std::string& https_origin() const { return https_origin_; }
  std::string url(std::string_view path) const { return origin() + std::string(path); }

  // POST /__control with the JSON text; POST /__reset.
  void control(const std::string& json);
  void reset();
  // GET /__requests.
  boost::json::value requests();
  // POST /__oauth with the JSON text (the OAuth provider's modes), giving
  // the provider's record; GET /__oauth with none.
  boost::json::value oauth(const std::string& json = {});

 private:
  // Stopped, with its whole group, when this object ends.
  NodeStandIn node_;
  std::string https_origin_;
};

}  // namespace zendrik::test

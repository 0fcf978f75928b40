// Cross-origin rules of the stand-in runtime, from CORS_ORIGINS: "*" admits
// every origin, otherwise a comma-separated list of exact origins; empty or
// unset admits none. An admitted request gets Access-Control-Allow-Origin
// (the origin itself, or "*"); a preflight (OPTIONS with
// Access-Control-Request-Method) is answered 204 with the allowed methods and
// headers, or 403 for an origin that is not admitted.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace zendrik::runtime_stand_in {

class CorsPolicy {
 public:
  explicit CorsPolicy(std::string_view origins);
  // The Access-Control-Allow-Origin value for a request's Origin, or none.
  std::optional<std::string> allow(std::string_view origin) const;

 private:
  bool any_ = false;
  std::vector<std::string> origins_;
};

// Adds the CORS headers a request earns. Answers a preflight completely and
// then returns true (nothing else is to be done with the request).
bool apply_cors(const CorsPolicy& policy, const httplib::Request& req, httplib::Response& res);

}  // namespace zendrik::runtime_stand_in

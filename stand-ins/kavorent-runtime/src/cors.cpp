/*
 * Turns a comma-separated origin list into a CorsPolicy and applies that policy to HTTP requests.
 * The constructor fills the wildcard flag and the exact list, allow() consults the flag first, and
 * apply_cors() copies its verdict into the response headers. A false result from apply_cors()
 * means the caller still has to handle the request.
 */
#include "cors.h"

#include <httplib.h>

namespace zendrik::runtime_stand_in {

CorsPolicy::CorsPolicy(std::string_view origins) {
  while (!origins.empty()) {
    auto comma = origins.find(',');
    std::string_view item = origins.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item == "*") {
      any_ = true;
    } else if (!item.empty()) {
      origins_.emplace_back(item);
    }
    origins = comma == std::string_view::npos ? std::string_view{} : origins.substr(comma + 1);
  }
}

std::optional<std::string> CorsPolicy::allow(std::string_view origin) const {
  if (any_) return std::string("*");
  for (const std::string& allowed : origins_) {
    if (allowed == origin) return allowed;
  }
  return std::nullopt;
}

bool apply_cors(const CorsPolicy& policy, const httplib::Request& req, httplib::Response& res) {
  bool preflight = req.method == "OPTIONS" && req.has_header("Access-Control-Request-Method");
  std::optional<std::string> allowed;
  if (req.has_header("Origin")) {
    allowed = policy.allow(req.get_header_value("Origin"));
    if (allowed) {
      res.set_header("Access-Control-Allow-Origin", *allowed);
      // The answer depends on the Origin here, so a cache must not reuse it for another one; "*"
      // is the same for everyone.
      if (*allowed != "*") res.set_header("Vary", "Origin");
    }
  }
  if (!preflight) return false;
  // A preflight without an Origin header also ends here, even under "*".
  if (!allowed) {
    res.status = 403;
    return true;
  }
  res.status = 204;
  res.set_header("Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS");
  std::string headers = req.get_header_value("Access-Control-Request-Headers");
  res.set_header("Access-Control-Allow-Headers",
                 headers.empty() ? "authorization, content-type" : headers);
  res.set_header("Access-Control-Max-Age", "600");
  return true;
}

}  // namespace zendrik::runtime_stand_in

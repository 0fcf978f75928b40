/*
 * Builds the header list afresh on each call and copies the allowed-headers text, so the result
 * does not depend on the caller's view.
 */
#include "loopback_http/cors_headers.h"

namespace zendrik::loopback_http {

std::vector<std::pair<std::string, std::string>> cors_headers(
    std::optional<std::string_view> allowed_headers) {
  return {
      {"Access-Control-Allow-Origin", "*"},
      {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
      {"Access-Control-Allow-Headers",
       std::string(allowed_headers.value_or(kDefaultAllowedHeaders))},
      {"Access-Control-Max-Age", "600"},
  };
}

}  // namespace zendrik::loopback_http

// The CORS headers both model proxies put on every answer, so that the web
// interface (an app:// page) may call them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zendrik::loopback_http {

inline constexpr std::string_view kDefaultAllowedHeaders = "authorization, content-type, accept";

// Exactly four headers, in this order: Access-Control-Allow-Origin "*",
// Access-Control-Allow-Methods "GET, POST, OPTIONS", Access-Control-Allow-Headers
// (the preflight's requested headers when given, else the default list) and
// Access-Control-Max-Age "600".
std::vector<std::pair<std::string, std::string>> cors_headers(
    std::optional<std::string_view> allowed_headers = std::nullopt);

}  // namespace zendrik::loopback_http

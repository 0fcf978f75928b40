// Asking a runtime at a base URL to describe itself (GET /api/system).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/json/value.hpp>

namespace zendrik::runtime_manager {

// How long the status waits for /api/system, body included.
inline constexpr std::chrono::milliseconds kStatusSystemTimeout{2200};

// The parsed answer of GET "<base>/api/system" (base: normalize_runtime_url
// of `base_url`) when it is an object whose "service" is "kavorent-runtime";
// nothing when sending fails, the time-out (connection, request and the
// whole body) passes, the status is not 2xx or the body is not such JSON.
// A local base is reached directly, never through an environment proxy.
std::optional<boost::json::value> fetch_runtime_system(const std::optional<std::string>& base_url,
                                                       std::uint64_t timeout_ms);

}  // namespace zendrik::runtime_manager

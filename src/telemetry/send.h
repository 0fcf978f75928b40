// telemetry_send: one batch of the interface's usage events posted as JSON to
// the telemetry service, answered with the service's JSON answer. The native
// side keeps no queue and never retries (the interface does both), logs
// nothing and sends no credentials or cookies; each call builds its own
// client and shares nothing with another.
#pragma once

#include <boost/json/value.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "auth/site.h"

namespace zendrik {
class CommandTable;
}

namespace zendrik::telemetry {

// The setting that replaces the service's address, used as it stands.
inline constexpr std::string_view kEndpointSetting = "ZENDRIK_TELEMETRY_URL";
// The path of the service beneath the maker's API origin.
inline constexpr std::string_view kEndpointPath = "/api/desktop/telemetry";
// The whole exchange of the bound command, connection to answer.
inline constexpr std::chrono::seconds kSendLimit{15};
// The most answer bytes parsed. A longer answer counts as one that is not
// JSON, so a service that streams without end cannot fill the memory.
inline constexpr std::size_t kMaxAnswerBytes = 1024 * 1024;

// ZENDRIK_TELEMETRY_URL (through env_value, so a blank value gives the
// default and its "VITE_" twin is read only when it is unset), else the
// maker's API origin + kEndpointPath.
std::string telemetry_endpoint(auth::SiteOriginNotices& notices);

// POSTs `payload` as written by the JSON writer, with "Content-Type:
// application/json" as the only header, to `endpoint`; no redirect is
// followed and the exchange ends after `limit`. Answers the JSON of a 2xx
// answer's body, null when that body is empty, not JSON, unreadable or
// longer than kMaxAnswerBytes. Fails with describe_http_error's text for a
// failed exchange (an endpoint that is not a URL included), "HTTP {status}"
// for any other status, or the client's own text when it cannot be built.
[[nodiscard]] std::expected<boost::json::value, std::string> post_telemetry(
    const boost::json::value& payload, const std::string& endpoint,
    std::chrono::milliseconds limit);

// Binds telemetry_send: post_telemetry to telemetry_endpoint() with
// kSendLimit, on the blocking pool.
void register_commands(CommandTable& table);

}  // namespace zendrik::telemetry

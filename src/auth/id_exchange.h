// The one exchange with the Zendrik ID service that the e-mail sign-in and
// registration commands share: a JSON POST to the ID API base + a path,
// whose answer must be JSON whatever its status.
#pragma once

#include "auth/site.h"

#include <boost/json/value.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "http/headers.h"

namespace zendrik::auth {

// The whole exchange (connection, request and answer) gives up after this.
inline constexpr std::chrono::seconds kIdExchangeLimit{30};

struct IdServiceAnswer {
  int status = 0;
  http::Headers headers;    // a copy of the final response's headers
  boost::json::value body;  // the answer, parsed
};

// Fetches the remote sign-in configuration anew (a failure counts as a null
// configuration), joins zendrik_id_api_base with `path` as they stand, and
// POSTs `body` with "Content-Type" and "Accept" both "application/json".
// Fails with describe_http_error's text when nothing came back, or when the
// body is not JSON (before the status is looked at).
[[nodiscard]] std::expected<IdServiceAnswer, std::string> id_service_exchange(
    SiteOriginNotices& notices, std::string_view path, const boost::json::value& body);

bool is_success_status(int status);

// "auth:" + the answer's "error" when it is a JSON string (even empty), else
// "auth:" + `fallback`.
std::string id_service_failure(const IdServiceAnswer& answer, std::string_view fallback);

// Absent, null (read as absent) or only Unicode White_Space.
bool is_blank_argument(const std::optional<std::string>& value);

}  // namespace zendrik::auth

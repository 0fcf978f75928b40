// The rules of a background job request, shared by the job permit (which is
// issued only for a request the start would accept) and the job start.
//
// A request is an object with at most the keys "path", "command",
// "timeoutSecs", "mode" and "readyUrl". Every broken rule answers
// "job_invalid_request", except a bad ready address of a server job, which
// answers "job_invalid_address".
#pragma once

#include <boost/json/value.hpp>
#include <boost/url/url.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "agent_sandbox/sandbox.h"

namespace zendrik::agent_tools {

inline constexpr std::string_view kJobInvalidRequest = "job_invalid_request";
inline constexpr std::string_view kJobInvalidAddress = "job_invalid_address";

inline constexpr std::size_t kMaxCommandBytes = 131'072;
inline constexpr std::uint64_t kMinJobTimeout = 5;
inline constexpr std::uint64_t kMaxJobTimeout = 28'800;

struct JobRequest {
  // The canonical project folder, the command as sent (untrimmed) and the
  // time-out in seconds.
  agent_sandbox::ApprovedCommand approved;
  // Server jobs only: http://127.0.0.1 with an explicit port of at least
  // 1024, nothing in the user, password, query or fragment.
  std::optional<boost::urls::url> ready_url;
};

// The first broken rule's code, or the validated request. Touches the disk
// only to find the project folder.
[[nodiscard]] std::expected<JobRequest, std::string> job_request(const boost::json::value& request);

}  // namespace zendrik::agent_tools

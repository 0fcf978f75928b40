/*
 * Turns an untyped JSON request for a job into a JobRequest, or into one of two error texts.
 * job_request first refuses unknown keys, then checks the path, command and timeout shared by both
 * modes, and last settles the mode, which decides whether readyUrl is required or must be absent
 * or null. The helpers hold the rules for single values; only a bad server address gets its own
 * message, every other failure the general one.
 */
#include "agent_tools/job_request.h"

#include <boost/url/parse.hpp>

#include <array>

#include "platform/text.h"
#include "workbench/paths.h"

namespace zendrik::agent_tools {

namespace json = boost::json;

namespace {

constexpr std::array<std::string_view, 5> kKeys = {"path", "mode", "command", "readyUrl",
                                                   "timeoutSecs"};

std::unexpected<std::string> invalid() {
  return std::unexpected(std::string(kJobInvalidRequest));
}
std::unexpected<std::string> bad_address() {
  return std::unexpected(std::string(kJobInvalidAddress));
}

bool command_acceptable(std::string_view command) {
  // A zero byte is refused because the text becomes an argument of /bin/sh -c, and a C string
  // would end there, running a shorter command than the one approved.
  return command.size() <= kMaxCommandBytes && !platform::is_blank(command) &&
         command.find('\0') == std::string_view::npos;
}

std::optional<std::uint64_t> unsigned_integer(const json::value& v) {
  // Boost.JSON may hold the same number as signed or unsigned, so both are accepted; a negative
  // number or a floating-point one such as 30.0 is not.
  if (v.is_uint64()) return v.get_uint64();
  if (v.is_int64() && v.get_int64() >= 0) return static_cast<std::uint64_t>(v.get_int64());
  return std::nullopt;
}

// http://127.0.0.1:PORT[/path] with PORT >= 1024 and nothing else. A port
// equal to the scheme's default counts as no port, as a URL parser that
// normalises drops it; it is below 1024 anyway.
std::optional<boost::urls::url> ready_address(const json::value& v) {
  if (!v.is_string()) return std::nullopt;
  auto parsed = boost::urls::parse_absolute_uri(std::string_view(v.get_string()));
  if (!parsed) return std::nullopt;
  const boost::urls::url_view& url = *parsed;
  if (platform::ascii_lower(url.scheme()) != "http") return std::nullopt;
  if (url.host_type() != boost::urls::host_type::ipv4 || url.encoded_host() != "127.0.0.1")
    return std::nullopt;
  // port_number() gives 0 for a port that does not fit 16 bits, so 70000 is refused by the lower
  // bound.
  if (!url.has_port() || url.port().empty() || url.port_number() < 1024 || url.port_number() == 80)
    return std::nullopt;
  if (url.has_password() || !url.encoded_user().empty()) return std::nullopt;
  if (url.has_query() || url.has_fragment()) return std::nullopt;
  // The parsed view points into the characters of v; the copy owns its text and can outlive the
  // request.
  return boost::urls::url(url);
}

}  // namespace

[[nodiscard]] std::expected<JobRequest, std::string> job_request(const json::value& request) {
  if (!request.is_object()) return invalid();
  const json::object& object = request.get_object();
  for (const auto& member : object) {
    bool known = false;
    // A misspelt key fails the whole request here instead of being silently ignored.
    for (auto key : kKeys) known = known || member.key() == key;
    if (!known) return invalid();
  }

  const json::value* path = object.if_contains("path");
  if (!path || !path->is_string()) return invalid();
  auto folder = workbench::project_dir(std::string_view(path->get_string()));
  if (!folder) return invalid();

  const json::value* command = object.if_contains("command");
  if (!command || !command->is_string() || !command_acceptable(command->get_string()))
    return invalid();

  const json::value* timeout = object.if_contains("timeoutSecs");
  const auto seconds = timeout ? unsigned_integer(*timeout) : std::nullopt;
  // The timeout has no default: a missing one leaves seconds empty and is refused like one out of
  // range.
  if (!seconds || *seconds < kMinJobTimeout || *seconds > kMaxJobTimeout) return invalid();

  JobRequest validated;
  // Takes the folder returned by project_dir, not the path text as it was sent.
  validated.approved = {*folder, std::string(command->get_string()), *seconds};

  const json::value* mode = object.if_contains("mode");
  const json::value* ready = object.if_contains("readyUrl");
  if (mode && mode->is_string() && mode->get_string() == "server") {
    auto url = ready ? ready_address(*ready) : std::nullopt;
    if (!url) return bad_address();
    validated.ready_url = std::move(*url);
  } else if (mode && mode->is_string() && mode->get_string() != "command") {
    // A missing mode counts as "command"; any other text, "Server" with a capital included, ends
    // here.
    return invalid();
  } else if (ready && !ready->is_null()) {
    return invalid();
  }
  return validated;
}

}  // namespace zendrik::agent_tools

// The relay request log's record: what a "started" line says about a request
// and what the "finished" line adds about the provider's answer. Each line is
// one compact JSON object with its keys in ascending byte order.
#pragma once

#include "http/headers.h"

#include <boost/json/object.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zendrik::relay_proxy {

inline constexpr int kLogVersion = 2;

// The text when it has 1 to 256 bytes, each an ASCII letter or digit or one
// of "-./:_"; otherwise nothing (logged as null, never shortened).
std::optional<std::string> safe_identifier(std::string_view text);

// The class of the request's rest path: "v1/models", "v1/chat/completions",
// "v1/responses" (each with or without the leading "v1/") or "other".
std::string_view logged_path(std::string_view rest);

// (run id, attempt id) from exactly one x-zendrik-run-id and exactly one
// x-zendrik-attempt-id header with well-formed values; otherwise nothing.
std::optional<std::pair<std::string, std::string>> run_correlation(const http::Headers& headers);

// Milliseconds since the Unix epoch; 0 before it.
std::int64_t now_ms();

// The provider's origin: scheme, "://", host and a non-default port; nothing
// when the base is not a URL.
std::optional<std::string> upstream_origin(std::string_view base);

// What the record needs to know about one relayed request.
struct RequestFacts {
  std::string_view base;  // the registered provider base
  std::string_view route_id;
  std::string_view method;  // "GET" or "POST"
  std::string_view rest;    // the path after the id, without the query
  const http::Headers& headers;
  std::string_view body;
  // The relay's number of this request; with the process id and the time
  // it makes transport ids unique across processes too.
  std::uint64_t sequence = 0;
};

// The "started" record.
boost::json::object started_record(const RequestFacts& request);

// The provider's request id header ("x-request-id", else "request-id") when
// usable; a present but unusable x-request-id gives nothing.
std::optional<std::string> header_request_id(const http::Headers& response_headers);

using Milliseconds = std::chrono::milliseconds;

// "ended" connect_timeout/connect_error and "duration_ms".
void add_transport_failure(boost::json::object& record, bool timed_out, Milliseconds duration);
// "status", "header_request_id", "first_byte_ms".
void add_response(boost::json::object& record, int status, const http::Headers& headers,
                  Milliseconds first_byte);

}  // namespace zendrik::relay_proxy

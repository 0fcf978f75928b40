// The line-delimited JSON frames between the host and the agent engine: the
// limits, the host's own frames, the reply rule and the native reply builder.
// Every frame the host writes is compact JSON with the members of every
// object, at every depth, in ascending key order (to_sorted_json).
#pragma once

#include <boost/json/value.hpp>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace zendrik::agent_kernel {

// Most bytes one frame may hold, line feed not counted, in both directions.
inline constexpr std::size_t kMaxFrameBytes = 8'388'608;
// Longest error code an engine or the executor may give.
inline constexpr std::size_t kMaxCodeBytes = 64;

// The engine this host speaks to and the protocol version of its handshake.
inline constexpr std::string_view kEngineName = "zendrik-kernel-v1";
inline constexpr std::int64_t kProtocolVersion = 4;

// The fixed frame that stops the engine (51 bytes, its line feed included).
inline constexpr std::string_view kShutdownFrame =
    "{\"id\":\"shutdown\",\"payload\":{\"command\":\"Shutdown\"}}\n";

// 16 bytes from the system's secure random source as 32 lower-case hex digits.
std::string random_hex_id();
// The launch nonce: 16 random bytes as hex grouped 8-4-4-4-12 (36 characters).
std::string launch_nonce();

// ASCII letters, digits and underscores, at most 64 bytes (empty passes).
bool valid_code(std::string_view code);

// The request frame {"id","payload"} plus its line feed, or the error text
// ("Kernel request encoding failed", "Kernel frame exceeds 8 MiB").
[[nodiscard]] std::expected<std::string, std::string> request_frame(
    std::string_view id, const boost::json::value& payload);

// The outcome a reply frame gives its waiting request: "result" when "ok" is
// true and "result" exists (null included), else "Kernel: " + a valid
// "error"."code" or "Kernel: command_failed".
[[nodiscard]] std::expected<boost::json::value, std::string> reply_outcome(
    const boost::json::object& reply);
// The same outcome, with the result moved out of `reply` instead of copied.
[[nodiscard]] std::expected<boost::json::value, std::string> take_reply_outcome(
    boost::json::object& reply);

// Whether a native error code certainly changed nothing.
bool no_effect(std::string_view code);

// The native reply frame for a request's "nativeId" and its outcome, plus the
// line feed. An invalid code becomes "native_executor_error"; a reply over
// 8 MiB becomes {"error":{"code":"native_output_limit"},...}.
std::string native_reply_frame(const boost::json::value& native_id,
                               const std::expected<boost::json::value, std::string>& outcome);

// The same frame for a model stream's piece, the outcome
// {"data":<base64 of bytes>,"done":false}, built in one pass: the base64 is
// written straight into the frame, in `buffer`'s storage (a spare one from
// the writer queue saves an allocation of up to 5.6 MB).
std::string chunk_reply_frame(const boost::json::value& native_id, std::string_view bytes,
                              std::string buffer = {});

}  // namespace zendrik::agent_kernel

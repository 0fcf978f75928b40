/*
 * Builds the request and native reply frames as text in one string and turns the engine's replies
 * into outcomes. Error codes handed in from outside pass valid_code before they go into a message
 * or a frame. The size limit applies to the finished text without its line feed: a request that is
 * too long becomes an error for its caller, while a native reply that is too long is replaced by a
 * short error frame, so the engine still gets an answer under its nativeId.
 */
#include "agent_kernel/frames.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include <boost/json/object.hpp>

#include "lib/json.h"
#include "platform/base64.h"

namespace zendrik::agent_kernel {

namespace json = boost::json;

namespace {

std::array<unsigned char, 16> random_bytes() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked for or be interrupted by a signal. The loop goes
  // on from filled, so the array is returned only once all 16 bytes are random; other errors
  // throw.
  while (filled < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("secure random source unavailable");
    }
    filled += static_cast<std::size_t>(n);
  }
  return bytes;
}

std::string hex(const std::array<unsigned char, 16>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (const unsigned char b : bytes) {
    // The high half goes first: 0x3c gives '3', then 'c'.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

}  // namespace

std::string random_hex_id() {
  return hex(random_bytes());
}

std::string launch_nonce() {
  const std::string digits = hex(random_bytes());
  return digits.substr(0, 8) + '-' + digits.substr(8, 4) + '-' + digits.substr(12, 4) + '-' +
         digits.substr(16, 4) + '-' + digits.substr(20);
}

bool valid_code(std::string_view code) {
  if (code.size() > kMaxCodeBytes) return false;
  // The ranges are spelled out so that the result does not depend on the locale, as that of
  // isalnum would.
  for (const char c : code) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

[[nodiscard]] std::expected<std::string, std::string> request_frame(std::string_view id,
                                                                    const json::value& payload) {
  // {"id":…,"payload":…} with the members in key order, written straight
  // into one buffer (no copy of the payload into a frame object).
  std::string frame;
  // The try covers running out of memory too: std::bad_alloc is a std::exception, so it comes back
  // as the error text.
  try {
    frame = "{\"id\":";
    append_json_string(frame, id);
    frame += ",\"payload\":";
    append_sorted_json(frame, payload);
    frame.push_back('}');
  } catch (const std::exception&) {
    return std::unexpected(std::string("Kernel request encoding failed"));
  }
  // Checked before the line feed is added, because the limit does not count it: a frame of exactly
  // 8,388,608 bytes passes and goes out as 8,388,609.
  if (frame.size() > kMaxFrameBytes)
    return std::unexpected(std::string("Kernel frame exceeds 8 MiB"));
  frame.push_back('\n');
  return frame;
}

[[nodiscard]] std::expected<json::value, std::string> reply_outcome(const json::object& reply) {
  const json::value* ok = reply.if_contains("ok");
  const json::value* result = reply.if_contains("result");
  // Only a boolean true counts: a reply with "ok":1 or "ok":"true" takes the error path even if it
  // carries a result.
  if (ok && ok->is_bool() && ok->get_bool() && result) return *result;
  std::string code = "command_failed";
  if (const json::value* error = reply.if_contains("error"); error && error->is_object()) {
    const json::value* c = error->get_object().if_contains("code");
    // A code that is not a string or fails valid_code leaves "command_failed" in place.
    if (c && c->is_string() && valid_code(c->get_string())) code = c->get_string();
  }
  return std::unexpected("Kernel: " + code);
}

[[nodiscard]] std::expected<json::value, std::string> take_reply_outcome(json::object& reply) {
  const json::value* ok = reply.if_contains("ok");
  json::value* result = reply.if_contains("result");
  // The move happens only on success. Otherwise the reply is still whole, and reply_outcome can
  // read its error.
  if (ok && ok->is_bool() && ok->get_bool() && result) return std::move(*result);
  return reply_outcome(reply);
}

bool no_effect(std::string_view code) {
  static constexpr std::string_view kCodes[] = {"job_limit",
                                                "job_port_busy",
                                                "job_disk_space",
                                                "job_history_limit",
                                                "job_run_cancelled",
                                                "job_invalid_request",
                                                "job_invalid_address",
                                                "job_sandbox_unavailable",
                                                "native_tool_unavailable",
                                                "native_tool_not_started"};
  // This is a prefix match, so "job_permission_x" counts as well as "job_permission"; the codes in
  // the table must match in full.
  if (code.starts_with("job_permission")) return true;
  for (const std::string_view c : kCodes)
    if (code == c) return true;
  return false;
}

namespace {

// {"error":{"code":"native_output_limit"},"nativeReply":…,"ok":false} and
// its line feed, in `frame` (whose storage is reused).
void output_limit_frame(std::string& frame, const json::value& native_id) {
  frame.assign(R"({"error":{"code":"native_output_limit"},"nativeReply":)");
  append_sorted_json(frame, native_id);
  frame += ",\"ok\":false}\n";
}

}  // namespace

std::string native_reply_frame(const json::value& native_id,
                               const std::expected<json::value, std::string>& outcome) {
  // The members in key order ("error" < "nativeReply" < "ok" < "result"),
  // written straight into one buffer: the outcome is not copied into a
  // reply object first.
  std::string frame;
  if (outcome) {
    frame = "{\"nativeReply\":";
    append_sorted_json(frame, native_id);
    frame += ",\"ok\":true,\"result\":";
    append_sorted_json(frame, *outcome);
    frame.push_back('}');
  } else {
    // The two arms yield one temporary string, whose life the reference extends to the end of this
    // block.
    const std::string& code =
        valid_code(outcome.error()) ? outcome.error() : std::string("native_executor_error");
    frame = "{\"error\":{\"code\":";
    append_json_string(frame, code);
    frame += no_effect(outcome.error()) ? ",\"noEffect\":true}" : ",\"noEffect\":false}";
    frame += ",\"nativeReply\":";
    append_sorted_json(frame, native_id);
    frame += ",\"ok\":false}";
  }
  // The replacement already ends in its line feed, so it is returned before the push_back below
  // could add a second one.
  if (frame.size() > kMaxFrameBytes) {
    output_limit_frame(frame, native_id);
    return frame;
  }
  frame.push_back('\n');
  return frame;
}

std::string chunk_reply_frame(const json::value& native_id, std::string_view bytes,
                              std::string buffer) {
  static constexpr std::string_view kStart = R"({"nativeReply":)";
  static constexpr std::string_view kMiddle = R"(,"ok":true,"result":{"data":")";
  static constexpr std::string_view kEnd = "\",\"done\":false}}\n";
  std::string id;
  append_sorted_json(id, native_id);
  // Base64 writes four characters for each started group of three bytes: 4 bytes give 4 * ((4 + 2)
  // / 3) = 8. The id is serialized beforehand because its length is part of the sum.
  const std::size_t size =
      kStart.size() + id.size() + kMiddle.size() + 4 * ((bytes.size() + 2) / 3) + kEnd.size();
  // One allocation of exactly the frame's size when the lent storage is too
  // small (growing it would double it).
  if (buffer.capacity() < size) {
    buffer = std::string();
    buffer.reserve(size);
  }
  buffer.assign(kStart);
  buffer += id;
  buffer += kMiddle;
  platform::append_base64(buffer, bytes);
  buffer += kEnd;
  // kEnd has already brought the line feed, so one byte is taken off before the comparison with
  // the limit.
  if (buffer.size() - 1 > kMaxFrameBytes) output_limit_frame(buffer, native_id);
  return buffer;
}

}  // namespace zendrik::agent_kernel

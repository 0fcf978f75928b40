// The records the interface and the agent engine exchange with the MCP
// client: a connection's binding, the scope and context of one tool call,
// and the error record of a call. Their readers are strict (unknown keys
// refused, every field but timeoutMs required), unlike the dispatcher's
// generic record reader. Also the protocol constants both transports send
// and the canonical text over which a binding's digest is computed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "lib/command_types.h"

namespace zendrik::mcp {

// The protocol revision this client speaks, sent by every initialize.
inline constexpr std::string_view kProtocolVersion = "2025-06-18";

// {"name": "zendrik-desktop", "version": <product version>}.
boost::json::object client_info();

// The initialize parameters: protocol version, empty capabilities, client
// info.
boost::json::object initialize_params();

// Checks the "protocolVersion" a server answered to initialize. A result
// without a string version is accepted (nullopt); a string one must be a
// revision we speak. Answers the accepted version, or the refusal text.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> accepted_protocol_version(
    const boost::json::value& initialize_result);

// Whether a message is a request the server sent us: a "method" and an
// "id" (a message with a method is never the reply to one of ours).
bool is_server_request(const boost::json::value& message);

// The answer to a request of the server: an empty result to "ping", the
// JSON-RPC error -32601 "Method not found" to any other method (the client
// declares no capabilities, so it offers no sampling, elicitation or roots).
// Answered at once, so that a server which waits for the answer in the
// middle of a tool call goes on to the call's result.
boost::json::object answer_to_server_request(const boost::json::value& request);

struct McpBinding {
  std::string generation;
  std::string config_digest;
  bool operator==(const McpBinding&) const = default;
};

struct McpScope {
  std::string account_id;
  std::string workspace_id;
};

struct McpRequestContext {
  McpScope scope;
  std::string chat_id;
  std::string run_id;
  std::string operation_id;
  McpBinding connection_binding;
  std::optional<std::uint64_t> timeout_ms;
};

// Longest message of an error record, in Unicode scalar values.
inline constexpr std::size_t kErrorMessageLimit = 1024;

class McpRequestError {
 public:
  // The catalogue's name of the record, for commands that fail with it.
  static constexpr std::string_view kRecordName = "McpRequestError";

  // The one way to make an error record: the name and noEffect follow from
  // the code and from whether the request may have reached the server.
  static McpRequestError make(std::string code, std::string_view message, bool may_have_been_sent);

  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }
  const std::string& name() const { return name_; }
  bool no_effect() const { return no_effect_; }

 private:
  McpRequestError() = default;
  std::string code_;
  std::string message_;
  std::string name_;
  bool no_effect_ = true;
};

boost::json::value binding_json(const McpBinding& binding);
boost::json::value error_json(const McpRequestError& error);

// Whether one string of a request context may name an operation: 1 to 256
// UTF-8 bytes and no control character (below U+0020, U+007F..U+009F).
bool valid_context_text(std::string_view text);

// The first string of the context, in checking order (account, workspace,
// chat, run, operation), that breaks valid_context_text; none when all pass.
std::optional<std::string_view> invalid_context_text(const McpRequestContext& context);

// The compact JSON array of the five strings that name one operation.
std::string operation_key(const McpRequestContext& context);

// The canonical text of a JSON value: compact, object members ordered by the
// bytes of their keys at every depth.
std::string canonical(const boost::json::value& value);

// Lower-case hexadecimal SHA-256 of the canonical text.
std::string config_digest(const boost::json::value& config);

}  // namespace zendrik::mcp

namespace zendrik {

template <>
struct JsonType<mcp::McpBinding> {
  static std::string_view name() { return "McpBinding"; }
  [[nodiscard]] static std::expected<mcp::McpBinding, std::string> read(const Json& v);
  static Json write(const mcp::McpBinding& b) { return mcp::binding_json(b); }
};

template <>
struct JsonType<mcp::McpScope> {
  static std::string_view name() { return "McpScope"; }
  [[nodiscard]] static std::expected<mcp::McpScope, std::string> read(const Json& v);
};

template <>
struct JsonType<mcp::McpRequestContext> {
  static std::string_view name() { return "McpRequestContext"; }
  [[nodiscard]] static std::expected<mcp::McpRequestContext, std::string> read(const Json& v);
};

template <>
struct JsonType<mcp::McpRequestError> {
  static std::string_view name() { return "McpRequestError"; }
  static Json write(const mcp::McpRequestError& e) { return mcp::error_json(e); }
};

}  // namespace zendrik

/*
 * Turns JSON into the MCP client's records and back, and builds or checks the small protocol
 * messages around them. Each reader at the end binds a list of StrictField entries to a local
 * record and hands it to read_strict, which checks the shape and lets every entry store its
 * member; a record nested in another is read through its own JsonType reader. Failures travel up
 * as text, and the half-filled local record is dropped. The functions here share no mutable state,
 * but answer_to_server_request relies on is_server_request having been true for the same message.
 */
#include "mcp/wire.h"

#include <array>
#include <functional>
#include <span>

#include <fmt/format.h>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "app_config/identity.h"
#include "lib/json.h"
#include "platform/sha256.h"
#include "platform/text.h"

namespace zendrik::mcp {

namespace json = boost::json;

namespace {

// The refusal text in accepted_protocol_version spells out these same three revisions, and
// kProtocolVersion has to be among them, so a change to one means changing the others.
constexpr std::array<std::string_view, 3> kAcceptedVersions{"2025-06-18", "2025-03-26",
                                                            "2024-11-05"};

// One field of a strictly read record: its key, whether it may be absent,
// and the reader that stores it (given nullptr when the member is absent).
struct StrictField {
  std::string_view key;
  bool required;
  std::function<std::expected<void, std::string>(const Json*)> read;
};

// Joins the keys for the unknown-field error: one gives `a`, two give `a` or `b`, and three give
// one of `a`, `b`, or `c`.
std::string expected_names(std::span<const StrictField> fields) {
  std::string names;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) names += i + 1 == fields.size() ? (fields.size() == 2 ? " or " : ", or ") : ", ";
    names += fmt::format("`{}`", fields[i].key);
  }
  return fields.size() > 2 ? "one of " + names : names;
}

// Reads an object member by member, or an array of exactly one element per
// field in declaration order; anything else is a type error.
[[nodiscard]] std::expected<void, std::string> read_strict(const Json& v, std::string_view record,
                                                           std::span<const StrictField> fields) {
  // Nested records stack this prefix, so a context whose scope lacks its account reads "field
  // `scope`: missing field `accountId`".
  auto field_error = [](std::string_view key, const std::string& error) {
    return std::unexpected(fmt::format("field `{}`: {}", key, error));
  };
  if (v.is_object()) {
    const auto& object = v.get_object();
    // Unknown keys are looked for before anything is read, so an object with both an unknown and a
    // missing key reports the unknown one and no target is touched.
    for (const auto& member : object) {
      bool known = false;
      for (const auto& f : fields) known = known || f.key == std::string_view(member.key());
      if (!known)
        return std::unexpected(fmt::format("unknown field `{}`, expected {}",
                                           std::string_view(member.key()), expected_names(fields)));
    }
    // Fields are read in declaration order and the first failure ends the loop, which decides the
    // error reported when several are bad. Returning here for an absent required member is what
    // lets the readers made by required() dereference their pointer unchecked.
    for (const auto& f : fields) {
      const Json* member = object.if_contains(f.key);
      if (member == nullptr && f.required)
        return std::unexpected(fmt::format("missing field `{}`", f.key));
      if (auto read = f.read(member); !read) return field_error(f.key, read.error());
    }
    return {};
  }
  if (v.is_array()) {
    const auto& array = v.get_array();
    // The array form has no optional elements: a context given as five elements is refused with
    // "invalid length 5, expected struct McpRequestContext with 6 elements", and a missing timeout
    // has to be written as null.
    if (array.size() < fields.size())
      return std::unexpected(fmt::format("invalid length {}, expected struct {} with {} elements",
                                         array.size(), record, fields.size()));
    if (array.size() > fields.size())
      return std::unexpected(
          fmt::format("invalid length {}, expected fewer elements in array", array.size()));
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (auto read = fields[i].read(&array[i]); !read)
        return field_error(fields[i].key, read.error());
    }
    return {};
  }
  return std::unexpected(detail::expected_found(fmt::format("struct {}", record), v));
}

// The lambda keeps a reference to `target`, so the entry must not outlive the record it fills. The
// target is assigned only after its type's reader succeeded.
template <class T>
StrictField required(std::string_view key, T& target) {
  return {key, true, [&target](const Json* v) -> std::expected<void, std::string> {
            auto read = JsonType<T>::read(*v);
            if (!read) return std::unexpected(std::move(read.error()));
            target = std::move(*read);
            return {};
          }};
}

// 1000.0, -1 and "1000" are refused: only non-negative JSON integers.
StrictField optional_u64(std::string_view key, std::optional<std::uint64_t>& target) {
  return {key, false, [&target](const Json* v) -> std::expected<void, std::string> {
            // An absent member and an explicit null mean the same, no value; the array form can
            // only use null.
            if (v == nullptr || v->is_null()) {
              target.reset();
              return {};
            }
            if (v->is_uint64()) {
              target = v->get_uint64();
              return {};
            }
            // Boost.JSON parses integers that fit a signed 64-bit value as int64, so an ordinary
            // 5000 arrives here, while the unsigned branch above takes parsed values past
            // 9223372036854775807.
            if (v->is_int64() && v->get_int64() >= 0) {
              target = static_cast<std::uint64_t>(v->get_int64());
              return {};
            }
            if (v->is_int64())
              return std::unexpected(
                  fmt::format("invalid value: integer `{}`, expected u64", v->get_int64()));
            return std::unexpected(detail::expected_found("an unsigned 64-bit integer", *v));
          }};
}

}  // namespace

json::object client_info() {
  return json::object{{"name", "zendrik-desktop"}, {"version", app_config::kVersion}};
}

json::object initialize_params() {
  return json::object{{"capabilities", json::object{}},
                      {"clientInfo", client_info()},
                      {"protocolVersion", kProtocolVersion}};
}

// An absent, null or numeric version is a success holding nullopt, so callers must tell "no
// version" from an error. The comparison is on exact text: "2025-6-18" is refused.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> accepted_protocol_version(
    const json::value& initialize_result) {
  const auto* object = initialize_result.if_object();
  const json::value* version = object ? object->if_contains("protocolVersion") : nullptr;
  if (version == nullptr || !version->is_string()) return std::optional<std::string>{};
  const std::string_view text = version->get_string();
  for (auto accepted : kAcceptedVersions) {
    if (text == accepted) return std::optional<std::string>(text);
  }
  return std::unexpected(fmt::format(
      "MCP: сервер предлагает версию протокола «{}», а приложение поддерживает 2025-06-18, "
      "2025-03-26 и 2024-11-05",
      text));
}

// Only the presence of "id" counts, so an id of null still makes a request, while a notification,
// which has no id, does not.
bool is_server_request(const json::value& message) {
  const auto* object = message.if_object();
  return object != nullptr && object->contains("method") && object->contains("id");
}

// The message must have passed is_server_request: as_object and at throw on a value that is no
// object or lacks "id" or "method". The id is copied back unchanged, whatever its type, because
// the server matches the answer by it.
json::object answer_to_server_request(const json::value& request) {
  const json::object& object = request.as_object();
  json::object answer{{"id", object.at("id")}, {"jsonrpc", "2.0"}};
  const json::value& method = object.at("method");
  if (method.is_string() && method.get_string() == "ping")
    answer["result"] = json::object{};
  else
    answer["error"] = json::object{{"code", -32601}, {"message", "Method not found"}};
  return answer;
}

McpRequestError McpRequestError::make(std::string code, std::string_view message,
                                      bool may_have_been_sent) {
  McpRequestError error;
  // The code has to be compared before the next line moves it away.
  error.name_ = code == "mcp_cancelled" ? "AbortError" : "Error";
  error.code_ = std::move(code);
  // Cut after kErrorMessageLimit scalar values, never inside a character.
  std::size_t at = 0;
  // `at` counts bytes and `count` characters: 2000 two-byte letters stop at byte 2048, after 1024
  // of them.
  for (std::size_t count = 0; at < message.size() && count < kErrorMessageLimit; ++count)
    at += platform::decode_utf8_at(message, at).length;
  error.message_ = platform::lossy_utf8(message.substr(0, at));
  error.no_effect_ = !may_have_been_sent;
  return error;
}

// These keys are the ones the strict McpBinding reader demands, so renaming one here breaks
// reading the record back unless the reader changes too.
json::value binding_json(const McpBinding& binding) {
  return json::object{{"configDigest", binding.config_digest}, {"generation", binding.generation}};
}

json::value error_json(const McpRequestError& error) {
  return json::object{{"code", error.code()},
                      {"message", error.message()},
                      {"name", error.name()},
                      {"noEffect", error.no_effect()}};
}

// The length limit is in bytes, so 128 two-byte letters just fit and 129 do not.
bool valid_context_text(std::string_view text) {
  if (text.empty() || text.size() > 256) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where plain char is signed, bytes from 0x80 up are negative and would pass for control
    // characters in the test below without this cast.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return false;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (byte == 0xC2 && i + 1 < text.size()) {
      // In UTF-8 0xC2 occurs only as a lead byte, so this pair cannot match across two characters.
      // The no-break space, C2 A0, lies past the range and passes.
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

// The view points into `context` and must not outlive it. An empty string is itself a violation
// and comes back as an empty view, so test has_value() and not emptiness.
std::optional<std::string_view> invalid_context_text(const McpRequestContext& context) {
  for (const std::string* text : {&context.scope.account_id, &context.scope.workspace_id,
                                  &context.chat_id, &context.run_id, &context.operation_id}) {
    if (!valid_context_text(*text)) return std::string_view(*text);
  }
  return std::nullopt;
}

// JSON quoting keeps the boundaries between the strings: "a,b" followed by "c" and "a" followed by
// "b,c" give different keys. The binding and the timeout are left out, so the same operation asked
// with another timeout has the same key.
std::string operation_key(const McpRequestContext& context) {
  std::string key = "[";
  bool first = true;
  for (const std::string* text : {&context.scope.account_id, &context.scope.workspace_id,
                                  &context.chat_id, &context.run_id, &context.operation_id}) {
    if (!first) key += ',';
    first = false;
    append_json_string(key, *text);
  }
  key += ']';
  return key;
}

std::string canonical(const json::value& value) {
  return to_sorted_json(value);
}

// Hashing the canonical text makes {"b":1,"a":2} and {"a":2,"b":1} share one digest. Any change to
// what canonical produces changes the digests, which then no longer equal those computed before.
std::string config_digest(const json::value& config) {
  return platform::sha256_hex(canonical(config));
}

}  // namespace zendrik::mcp

namespace zendrik {

[[nodiscard]] std::expected<mcp::McpBinding, std::string> JsonType<mcp::McpBinding>::read(
    const Json& v) {
  mcp::McpBinding out;
  // The order of this list is also the element order of the array form, ["<generation>",
  // "<configDigest>"], so swapping entries changes what such input means.
  const std::array fields{mcp::required("generation", out.generation),
                          mcp::required("configDigest", out.config_digest)};
  if (auto read = mcp::read_strict(v, "McpBinding", fields); !read)
    return std::unexpected(std::move(read.error()));
  return out;
}

[[nodiscard]] std::expected<mcp::McpScope, std::string> JsonType<mcp::McpScope>::read(
    const Json& v) {
  mcp::McpScope out;
  const std::array fields{mcp::required("accountId", out.account_id),
                          mcp::required("workspaceId", out.workspace_id)};
  if (auto read = mcp::read_strict(v, "McpScope", fields); !read)
    return std::unexpected(std::move(read.error()));
  return out;
}

[[nodiscard]] std::expected<mcp::McpRequestContext, std::string>
JsonType<mcp::McpRequestContext>::read(const Json& v) {
  mcp::McpRequestContext out;
  // `scope` and `connectionBinding` go through their own strict readers, so unknown keys are
  // refused inside them as well. A new entry changes the length the array form must have.
  const std::array fields{mcp::required("scope", out.scope),
                          mcp::required("chatId", out.chat_id),
                          mcp::required("runId", out.run_id),
                          mcp::required("operationId", out.operation_id),
                          mcp::required("connectionBinding", out.connection_binding),
                          mcp::optional_u64("timeoutMs", out.timeout_ms)};
  if (auto read = mcp::read_strict(v, "McpRequestContext", fields); !read)
    return std::unexpected(std::move(read.error()));
  return out;
}

}  // namespace zendrik

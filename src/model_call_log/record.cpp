// Decoding a received model-call record against its closed schema, the rules
// in their fixed order, and the line in its fixed key order.
#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "lib/json.h"
#include "model_call_log/writer.h"
#include "platform/text.h"

namespace zendrik::model_call_log {

namespace json = boost::json;

namespace {

struct Channel {
  std::uint64_t packets = 0, characters = 0;
  std::optional<std::uint64_t> first_ms, last_ms;
};

struct ProviderError {
  std::string source, message_hint;
  std::optional<std::uint64_t> status;
  std::optional<std::string> code, type, trace_id, reason, provider_name;
};

struct Record {
  std::uint64_t version = 0;
  std::string run_id;
  std::uint64_t turn_index = 0;
  std::string phase, format, model_id;
  std::uint64_t prompt_tokens = 0;
  std::vector<std::string> advertised_tools;
  std::uint64_t started_at = 0, duration_ms = 0;
  std::array<Channel, 3> channels;  // text, reasoning, tools
  std::string finish_reason, status;
  std::optional<std::string> error_code;
  std::optional<std::vector<std::string>> dialect;
  std::optional<ProviderError> provider_error;
  std::optional<std::string> attempt_id;
};

using Keys = std::initializer_list<std::string_view>;

bool only_keys(const json::object& object, Keys keys) {
  return std::ranges::all_of(object, [&](const auto& member) {
    return std::ranges::find(keys, std::string_view(member.key())) != keys.end();
  });
}

// A JSON integer >= 0 within `max`; a double (fraction, exponent) never is.
std::optional<std::uint64_t> integer(const json::value& v, std::uint64_t max = UINT64_MAX) {
  std::uint64_t n = 0;
  if (v.is_uint64()) {
    n = v.get_uint64();
  } else if (v.is_int64() && v.get_int64() >= 0) {
    n = static_cast<std::uint64_t>(v.get_int64());
  } else {
    return std::nullopt;
  }
  if (n > max) return std::nullopt;
  return n;
}

// Decoding of one member: `ok` turns false on the first failure.
class Reader {
 public:
  Reader(const json::object& object, bool& ok) : object_(object), ok_(ok) {}

  const json::value* required(std::string_view key) {
    const json::value* v = object_.if_contains(key);
    if (!v) ok_ = false;
    return v;
  }
  // Absent or null: none.
  const json::value* optional(std::string_view key) {
    const json::value* v = object_.if_contains(key);
    return v && !v->is_null() ? v : nullptr;
  }
  std::uint64_t number(const json::value* v, std::uint64_t max = UINT64_MAX) {
    if (!v) return ok_ = false, 0;
    auto n = integer(*v, max);
    if (!n) ok_ = false;
    return n.value_or(0);
  }
  std::string text(const json::value* v) {
    if (!v || !v->is_string()) return ok_ = false, std::string();
    return std::string(v->get_string());
  }
  std::vector<std::string> texts(const json::value* v) {
    std::vector<std::string> out;
    if (!v || !v->is_array()) return ok_ = false, out;
    for (const auto& item : v->get_array()) out.push_back(text(&item));
    return out;
  }
  std::optional<std::uint64_t> maybe_number(std::string_view key, std::uint64_t max = UINT64_MAX) {
    const json::value* v = optional(key);
    if (!v) return std::nullopt;
    return number(v, max);
  }
  std::optional<std::string> maybe_text(std::string_view key) {
    const json::value* v = optional(key);
    if (!v) return std::nullopt;
    return text(v);
  }

 private:
  const json::object& object_;
  bool& ok_;
};

const json::object* object_of(const json::value* v, Keys keys) {
  if (!v || !v->is_object() || !only_keys(v->get_object(), keys)) return nullptr;
  return &v->get_object();
}

bool decode_channel(const json::value* v, Channel& channel) {
  const json::object* o = object_of(v, {"packets", "characters", "firstMs", "lastMs"});
  if (!o) return false;
  bool ok = true;
  Reader r(*o, ok);
  channel.packets = r.number(r.required("packets"));
  channel.characters = r.number(r.required("characters"));
  channel.first_ms = r.maybe_number("firstMs");
  channel.last_ms = r.maybe_number("lastMs");
  return ok;
}

bool decode_provider_error(const json::value* v, ProviderError& e) {
  const json::object* o = object_of(
      v, {"source", "messageHint", "status", "code", "type", "traceId", "reason", "providerName"});
  if (!o) return false;
  bool ok = true;
  Reader r(*o, ok);
  e.source = r.text(r.required("source"));
  e.message_hint = r.text(r.required("messageHint"));
  e.status = r.maybe_number("status", 65535);
  e.code = r.maybe_text("code");
  e.type = r.maybe_text("type");
  e.trace_id = r.maybe_text("traceId");
  e.reason = r.maybe_text("reason");
  e.provider_name = r.maybe_text("providerName");
  return ok;
}

std::optional<Record> decode(const json::value& value) {
  const json::object* o = object_of(
      &value, {"version", "runId", "turnIndex", "phase", "format", "modelId", "promptTokens",
               "advertisedTools", "startedAt", "durationMs", "channels", "finishReason", "status",
               "errorCode", "dialect", "providerError", "attemptId"});
  if (!o) return std::nullopt;
  bool ok = true;
  Reader r(*o, ok);
  Record rec;
  rec.version = r.number(r.required("version"), 255);
  rec.run_id = r.text(r.required("runId"));
  rec.turn_index = r.number(r.required("turnIndex"));
  rec.phase = r.text(r.required("phase"));
  rec.format = r.text(r.required("format"));
  rec.model_id = r.text(r.required("modelId"));
  rec.prompt_tokens = r.number(r.required("promptTokens"));
  rec.advertised_tools = r.texts(r.required("advertisedTools"));
  rec.started_at = r.number(r.required("startedAt"));
  rec.duration_ms = r.number(r.required("durationMs"));
  const json::object* channels = object_of(r.required("channels"), {"text", "reasoning", "tools"});
  if (!channels) return std::nullopt;
  constexpr std::array<std::string_view, 3> kChannels{"text", "reasoning", "tools"};
  for (std::size_t i = 0; i < kChannels.size(); ++i)
    if (!decode_channel(channels->if_contains(kChannels[i]), rec.channels[i])) return std::nullopt;
  rec.finish_reason = r.text(r.required("finishReason"));
  rec.status = r.text(r.required("status"));
  rec.error_code = r.maybe_text("errorCode");
  if (const json::value* d = r.optional("dialect")) rec.dialect = r.texts(d);
  if (const json::value* p = r.optional("providerError")) {
    rec.provider_error.emplace();
    if (!decode_provider_error(p, *rec.provider_error)) return std::nullopt;
  }
  rec.attempt_id = r.maybe_text("attemptId");
  if (!ok) return std::nullopt;
  return rec;
}

bool identifier(std::string_view s, std::size_t max) {
  if (s.empty() || s.size() > max) return false;
  return std::ranges::all_of(s, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '/' || c == ':' || c == '_';
  });
}

bool one_of(std::string_view s, Keys values) {
  return std::ranges::find(values, s) != values.end();
}

bool one_of_ignoring_case(std::string_view s, Keys values) {
  return one_of(platform::ascii_lower(s), values);
}

bool uuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

const Keys kErrorCodes = {"bad_request",
                          "invalid_request",
                          "invalid_request_error",
                          "unprocessable_entity",
                          "validation_error",
                          "invalid_api_key",
                          "authentication_error",
                          "unauthorized",
                          "permission_denied",
                          "forbidden",
                          "model_not_found",
                          "not_found",
                          "context_length_exceeded",
                          "context_window_exceeded",
                          "insufficient_quota",
                          "insufficient_balance",
                          "payment_required",
                          "content_policy_violation",
                          "content_filter",
                          "content_filter_error",
                          "tools_unsupported",
                          "tool_use_unsupported",
                          "model_capability_unsupported",
                          "upstream_error",
                          "internal_error",
                          "internal_server_error",
                          "server_error",
                          "service_unavailable",
                          "overloaded_error",
                          "overloaded",
                          "timeout_error",
                          "request_timeout",
                          "gateway_timeout",
                          "rate_limit_error",
                          "rate_limit_exceeded",
                          "too_many_requests"};

const Keys kDialectNotes = {
    "empty_choices",          "ignored_packet",       "choice_index_inferred",
    "content_parts",          "finish_reason_mapped", "stop_with_tool_calls",
    "tool_index_inferred",    "tool_id_empty_first",  "tool_id_empty_continuation",
    "tool_id_empty_after_id", "tool_id_changed",      "tool_id_non_string",
    "tool_id_assigned",       "tool_arguments_empty", "reasoning_ignored",
    "gateway_unverified"};

bool provider_error_valid(const Record& rec) {
  const ProviderError& e = *rec.provider_error;
  if (rec.status != "failed" || !rec.error_code) return false;
  if (!one_of(e.source, {"http", "stream"})) return false;
  if (!one_of(e.message_hint, {"tools_unsupported", "reasoning_parameter", "output_limit",
                               "context_limit", "tool_history", "other"}))
    return false;
  if (e.status && (*e.status < 400 || *e.status > 599)) return false;
  if (e.code && !one_of_ignoring_case(*e.code, kErrorCodes)) return false;
  if (e.type && !one_of_ignoring_case(*e.type, kErrorCodes)) return false;
  if (e.trace_id && !uuid(*e.trace_id)) return false;
  if (e.reason && !one_of(*e.reason, {"unsupportedParameter", "noProvidersForModel"})) return false;
  if (e.provider_name &&
      !one_of_ignoring_case(*e.provider_name,
                            {"openai", "anthropic", "google", "deepinfra", "alibaba", "relace"}))
    return false;
  return true;
}

bool channel_valid(const Channel& c, std::uint64_t duration_ms) {
  if (!c.first_ms && !c.last_ms && c.packets == 0 && c.characters == 0) return true;
  return c.first_ms && c.last_ms && *c.first_ms <= duration_ms && *c.last_ms <= duration_ms &&
         *c.first_ms <= *c.last_ms && c.packets >= 1 && c.characters >= 1;
}

bool validated(const Record& rec) {
  if (rec.version != 1) return false;
  if (!identifier(rec.run_id, 128) || !identifier(rec.model_id, 128)) return false;
  if (rec.turn_index > 1000000 || rec.prompt_tokens > 16777216) return false;
  if (!one_of(rec.phase, {"work", "contract", "review"})) return false;
  if (!one_of(rec.format, {"compatible", "ollama", "responses"})) return false;
  if (!one_of(rec.finish_reason, {"none", "stop", "length", "tool_calls", "other"})) return false;
  if (!one_of(rec.status,
              {"started", "answer", "actions", "continue", "task_review", "task_contract",
               "task_source_review", "task_control_invalid", "cancelled", "failed"}))
    return false;
  if (rec.error_code && !identifier(*rec.error_code, 64)) return false;
  if (rec.provider_error && !provider_error_valid(rec)) return false;
  if (rec.dialect && (rec.dialect->size() > 16 || !std::ranges::all_of(*rec.dialect, [](auto& d) {
                        return one_of(d, kDialectNotes);
                      })))
    return false;
  if (rec.attempt_id && !(rec.attempt_id->size() == 44 && rec.attempt_id->starts_with("attempt:") &&
                          uuid(std::string_view(*rec.attempt_id).substr(8))))
    return false;
  if (rec.advertised_tools.size() > 128 ||
      !std::ranges::all_of(rec.advertised_tools, [](auto& t) { return identifier(t, 64); }))
    return false;
  return std::ranges::all_of(rec.channels,
                             [&](const Channel& c) { return channel_valid(c, rec.duration_ms); });
}

json::value maybe(const std::optional<std::uint64_t>& n) {
  return n ? json::value(*n) : json::value(nullptr);
}

json::array strings(const std::vector<std::string>& items) {
  json::array out;
  for (const auto& item : items) out.emplace_back(item);
  return out;
}

std::string line_of(const Record& rec) {
  json::object line;
  line["version"] = rec.version;
  line["runId"] = rec.run_id;
  line["turnIndex"] = rec.turn_index;
  line["phase"] = rec.phase;
  line["format"] = rec.format;
  line["modelId"] = rec.model_id;
  line["promptTokens"] = rec.prompt_tokens;
  line["advertisedTools"] = strings(rec.advertised_tools);
  line["startedAt"] = rec.started_at;
  line["durationMs"] = rec.duration_ms;
  json::object channels;
  constexpr std::array<std::string_view, 3> kChannels{"text", "reasoning", "tools"};
  for (std::size_t i = 0; i < kChannels.size(); ++i) {
    const Channel& c = rec.channels[i];
    json::object channel;
    channel["packets"] = c.packets;
    channel["characters"] = c.characters;
    channel["firstMs"] = maybe(c.first_ms);
    channel["lastMs"] = maybe(c.last_ms);
    channels[kChannels[i]] = std::move(channel);
  }
  line["channels"] = std::move(channels);
  line["finishReason"] = rec.finish_reason;
  line["status"] = rec.status;
  line["errorCode"] = rec.error_code ? json::value(*rec.error_code) : json::value(nullptr);
  if (rec.dialect) line["dialect"] = strings(*rec.dialect);
  if (rec.provider_error) {
    const ProviderError& e = *rec.provider_error;
    json::object error;
    error["source"] = e.source;
    error["messageHint"] = e.message_hint;
    if (e.status) error["status"] = *e.status;
    if (e.code) error["code"] = *e.code;
    if (e.type) error["type"] = *e.type;
    if (e.trace_id) error["traceId"] = *e.trace_id;
    if (e.reason) error["reason"] = *e.reason;
    if (e.provider_name) error["providerName"] = *e.provider_name;
    line["providerError"] = std::move(error);
  }
  if (rec.attempt_id) line["attemptId"] = *rec.attempt_id;
  return to_json(line);
}

}  // namespace

bool within_size_gate(const json::value& record) {
  return to_json(record).size() <= kMaxRecordBytes;
}

[[nodiscard]] std::expected<std::string, std::string> record_line(const json::value& record) {
  if (!within_size_gate(record)) return std::unexpected(std::string(kInvalidText));
  std::optional<Record> rec = decode(record);
  if (!rec || !validated(*rec)) return std::unexpected(std::string(kInvalidText));
  return line_of(*rec);
}

}  // namespace zendrik::model_call_log

// Decoding a received model-call record against its closed schema, the rules
// in their fixed order, and the line in its fixed key order. A record is
// read in one pass over each object's members, its texts stay views into
// the received value, and the line is written straight into its buffer:
// every model-call attempt writes two records, and building a JSON object
// per line cost several times the append itself.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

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
  std::string_view source, message_hint;
  std::optional<std::uint64_t> status;
  std::optional<std::string_view> code, type, trace_id, reason, provider_name;
};

// The decoded record; its texts and lists are views into the received value.
struct Record {
  std::uint64_t version = 0;
  std::string_view run_id;
  std::uint64_t turn_index = 0;
  std::string_view phase, format, model_id;
  std::uint64_t prompt_tokens = 0;
  const json::array* advertised_tools = nullptr;  // of strings
  std::uint64_t started_at = 0, duration_ms = 0;
  std::array<Channel, 3> channels;  // text, reasoning, tools
  std::string_view finish_reason, status;
  std::optional<std::string_view> error_code;
  const json::array* dialect = nullptr;  // of strings, when present
  std::optional<ProviderError> provider_error;
  std::optional<std::string_view> attempt_id;
};

using Keys = std::initializer_list<std::string_view>;

// The members of an object by the position of their key in `keys`, read in
// one pass; false when the value is not an object or has an unlisted key.
template <std::size_t N>
bool members(const json::value* v, const std::array<std::string_view, N>& keys,
             std::array<const json::value*, N>& slots) {
  const json::object* object = v ? v->if_object() : nullptr;
  if (!object) return false;
  for (const auto& member : *object) {
    const std::string_view key = member.key();
    // Most listed keys differ in length or first letter: those skip the
    // byte comparison.
    auto differs = [&](std::string_view listed) {
      return listed.size() != key.size() || listed.front() != key.front() || listed != key;
    };
    std::size_t i = 0;
    while (i < N && differs(keys[i])) ++i;
    if (i == N) return false;
    slots[i] = &member.value();
  }
  return true;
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

// Decoding of members found by members(): `ok` turns false on the first
// failure. A required member must be there (null fails its type); an
// optional one may be missing or null, both meaning absent.
class Reader {
 public:
  explicit Reader(bool& ok) : ok_(ok) {}

  std::uint64_t number(const json::value* v, std::uint64_t max = UINT64_MAX) {
    if (!v) return ok_ = false, 0;
    auto n = integer(*v, max);
    if (!n) ok_ = false;
    return n.value_or(0);
  }
  std::string_view text(const json::value* v) {
    if (!v || !v->is_string()) return ok_ = false, std::string_view();
    return v->get_string();
  }
  const json::array* texts(const json::value* v) {
    const json::array* items = v ? v->if_array() : nullptr;
    if (!items || !std::ranges::all_of(*items, [](const json::value& i) { return i.is_string(); }))
      return ok_ = false, nullptr;
    return items;
  }
  static const json::value* present(const json::value* v) {
    return v && !v->is_null() ? v : nullptr;
  }
  std::optional<std::uint64_t> maybe_number(const json::value* v, std::uint64_t max = UINT64_MAX) {
    if (!present(v)) return std::nullopt;
    return number(v, max);
  }
  std::optional<std::string_view> maybe_text(const json::value* v) {
    if (!present(v)) return std::nullopt;
    return text(v);
  }

 private:
  bool& ok_;
};

bool decode_channel(const json::value* v, Channel& channel) {
  static constexpr std::array<std::string_view, 4> kKeys{"packets", "characters", "firstMs",
                                                         "lastMs"};
  std::array<const json::value*, 4> m{};
  if (!members(v, kKeys, m)) return false;
  bool ok = true;
  Reader r(ok);
  channel.packets = r.number(m[0]);
  channel.characters = r.number(m[1]);
  channel.first_ms = r.maybe_number(m[2]);
  channel.last_ms = r.maybe_number(m[3]);
  return ok;
}

bool decode_provider_error(const json::value* v, ProviderError& e) {
  static constexpr std::array<std::string_view, 8> kKeys{
      "source", "messageHint", "status", "code", "type", "traceId", "reason", "providerName"};
  std::array<const json::value*, 8> m{};
  if (!members(v, kKeys, m)) return false;
  bool ok = true;
  Reader r(ok);
  e.source = r.text(m[0]);
  e.message_hint = r.text(m[1]);
  e.status = r.maybe_number(m[2], 65535);
  e.code = r.maybe_text(m[3]);
  e.type = r.maybe_text(m[4]);
  e.trace_id = r.maybe_text(m[5]);
  e.reason = r.maybe_text(m[6]);
  e.provider_name = r.maybe_text(m[7]);
  return ok;
}

enum Member : std::size_t {
  kVersion,
  kRunId,
  kTurnIndex,
  kPhase,
  kFormat,
  kModelId,
  kPromptTokens,
  kAdvertisedTools,
  kStartedAt,
  kDurationMs,
  kChannels,
  kFinishReason,
  kStatus,
  kErrorCode,
  kDialect,
  kProviderError,
  kAttemptId,
  kMemberCount
};

std::optional<Record> decode(const json::value& value) {
  static constexpr std::array<std::string_view, kMemberCount> kKeys{
      "version",      "runId",           "turnIndex", "phase",         "format",   "modelId",
      "promptTokens", "advertisedTools", "startedAt", "durationMs",    "channels", "finishReason",
      "status",       "errorCode",       "dialect",   "providerError", "attemptId"};
  std::array<const json::value*, kMemberCount> m{};
  if (!members(&value, kKeys, m)) return std::nullopt;
  bool ok = true;
  Reader r(ok);
  Record rec;
  rec.version = r.number(m[kVersion], 255);
  rec.run_id = r.text(m[kRunId]);
  rec.turn_index = r.number(m[kTurnIndex]);
  rec.phase = r.text(m[kPhase]);
  rec.format = r.text(m[kFormat]);
  rec.model_id = r.text(m[kModelId]);
  rec.prompt_tokens = r.number(m[kPromptTokens]);
  rec.advertised_tools = r.texts(m[kAdvertisedTools]);
  rec.started_at = r.number(m[kStartedAt]);
  rec.duration_ms = r.number(m[kDurationMs]);
  static constexpr std::array<std::string_view, 3> kChannelKeys{"text", "reasoning", "tools"};
  std::array<const json::value*, 3> channels{};
  if (!members(m[kChannels], kChannelKeys, channels)) return std::nullopt;
  for (std::size_t i = 0; i < kChannelKeys.size(); ++i)
    if (!decode_channel(channels[i], rec.channels[i])) return std::nullopt;
  rec.finish_reason = r.text(m[kFinishReason]);
  rec.status = r.text(m[kStatus]);
  rec.error_code = r.maybe_text(m[kErrorCode]);
  if (const json::value* d = Reader::present(m[kDialect])) rec.dialect = r.texts(d);
  if (const json::value* p = Reader::present(m[kProviderError])) {
    rec.provider_error.emplace();
    if (!decode_provider_error(p, *rec.provider_error)) return std::nullopt;
  }
  rec.attempt_id = r.maybe_text(m[kAttemptId]);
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
                        return one_of(d.get_string(), kDialectNotes);
                      })))
    return false;
  if (rec.attempt_id && !(rec.attempt_id->size() == 44 && rec.attempt_id->starts_with("attempt:") &&
                          uuid(rec.attempt_id->substr(8))))
    return false;
  if (rec.advertised_tools->size() > 128 ||
      !std::ranges::all_of(*rec.advertised_tools,
                           [](auto& t) { return identifier(t.get_string(), 64); }))
    return false;
  return std::ranges::all_of(rec.channels,
                             [&](const Channel& c) { return channel_valid(c, rec.duration_ms); });
}

// The line's pieces, appended in order: keys are written as literal text
// ("\"runId\":"), numbers in decimal, texts through the program's JSON
// string writer.
void put(std::string& out, std::string_view literal) {
  out.append(literal);
}

void put(std::string& out, std::uint64_t n) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

void put(std::string& out, const std::optional<std::uint64_t>& n) {
  if (n)
    put(out, *n);
  else
    out.append("null");
}

// Texts that passed the rules are printable ASCII, which the JSON writer
// copies as it is: such a text is copied here between its quotes, anything
// else goes through the writer.
void put_text(std::string& out, std::string_view text) {
  if (!json_string_is_plain(text)) return append_json_string(out, text);
  out.push_back('"');
  out.append(text);
  out.push_back('"');
}

void put_texts(std::string& out, const json::array& items) {
  out.push_back('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(',');
    put_text(out, items[i].get_string());
  }
  out.push_back(']');
}

// A text member's value, written as a JSON string.
struct Text {
  std::string_view value;
};

void put(std::string& out, Text text) {
  put_text(out, text.value);
}

void put(std::string& out, const json::array& texts) {
  put_texts(out, texts);
}

template <class... Parts>
void put_all(std::string& out, const Parts&... parts) {
  (put(out, parts), ...);
}

void put_channel(std::string& out, std::string_view key, const Channel& c) {
  put_all(out, key, "{\"packets\":", c.packets, ",\"characters\":", c.characters,
          ",\"firstMs\":", c.first_ms, ",\"lastMs\":", c.last_ms, "}");
}

void put_provider_error(std::string& out, const ProviderError& e) {
  put_all(out, ",\"providerError\":{\"source\":", Text{e.source},
          ",\"messageHint\":", Text{e.message_hint});
  if (e.status) put_all(out, ",\"status\":", *e.status);
  const std::array<std::pair<std::string_view, const std::optional<std::string_view>*>, 5> texts{
      {{",\"code\":", &e.code},
       {",\"type\":", &e.type},
       {",\"traceId\":", &e.trace_id},
       {",\"reason\":", &e.reason},
       {",\"providerName\":", &e.provider_name}}};
  for (const auto& [key, text] : texts)
    if (*text) put_all(out, key, Text{**text});
  out.push_back('}');
}

// The line in the fixed key order; absent optional counts are null,
// errorCode is null when absent, and dialect, providerError and attemptId
// are left out when absent.
std::string line_of(const Record& rec) {
  std::string out;
  out.reserve(128);
  put_all(out, "{\"version\":", rec.version, ",\"runId\":", Text{rec.run_id},
          ",\"turnIndex\":", rec.turn_index, ",\"phase\":", Text{rec.phase},
          ",\"format\":", Text{rec.format}, ",\"modelId\":", Text{rec.model_id},
          ",\"promptTokens\":", rec.prompt_tokens, ",\"advertisedTools\":", *rec.advertised_tools,
          ",\"startedAt\":", rec.started_at, ",\"durationMs\":", rec.duration_ms, ",\"channels\":");
  put_channel(out, "{\"text\":", rec.channels[0]);
  put_channel(out, ",\"reasoning\":", rec.channels[1]);
  put_channel(out, ",\"tools\":", rec.channels[2]);
  put_all(out, "},\"finishReason\":", Text{rec.finish_reason}, ",\"status\":", Text{rec.status},
          ",\"errorCode\":");
  if (rec.error_code)
    put(out, Text{*rec.error_code});
  else
    put(out, "null");
  if (rec.dialect) put_all(out, ",\"dialect\":", *rec.dialect);
  if (rec.provider_error) put_provider_error(out, *rec.provider_error);
  if (rec.attempt_id) put_all(out, ",\"attemptId\":", Text{*rec.attempt_id});
  out.push_back('}');
  return out;
}

}  // namespace

bool within_size_gate(const json::value& record) {
  return to_json(record).size() <= kMaxRecordBytes;
}

[[nodiscard]] std::expected<std::string, std::string> record_line(const json::value& record) {
  // Every failure answers the same text, so the checks may run in any order:
  // the one pass of decoding and the rules first, the size gate last. A
  // record that passed them differs from its line only by optional members
  // sent as null, which the line leaves out: at most nine (dialect,
  // providerError, attemptId and six of providerError's), each under 24
  // bytes. So only a line that near the gate needs the value measured.
  constexpr std::size_t kNullMembersSlack = 256;
  std::optional<Record> rec = decode(record);
  if (!rec || !validated(*rec)) return std::unexpected(std::string(kInvalidText));
  std::string line = line_of(*rec);
  if (line.size() + kNullMembersSlack > kMaxRecordBytes && !within_size_gate(record))
    return std::unexpected(std::string(kInvalidText));
  return line;
}

}  // namespace zendrik::model_call_log

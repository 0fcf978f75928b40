/*
 * Watches a provider's event stream as it passes and collects what the log wants to know about it.
 * feed cuts the chunks into lines, process_line picks out the "data:" lines and parses their JSON
 * objects, and observe merges each object into the members that add_fields finally writes to the
 * record. A partial line is carried from one feed to the next in line_, so the chunks must arrive
 * in stream order.
 */
#include "relay_proxy/stream_observer.h"

#include "lib/json.h"
#include "platform/text.h"
#include "relay_proxy/log_record.h"

#include <array>
#include <cmath>
#include <utility>

namespace zendrik::relay_proxy {
namespace json = boost::json;

namespace {

// Up to this value a double holds each whole number exactly, so a count reads the same whether it
// came as an integer or as a double.
constexpr std::int64_t kLargestExactInteger = 9'007'199'254'740'991;  // 2^53 - 1

struct UsageKey {
  std::string_view key;
  std::array<std::string_view, 3> candidates;  // JSON pointers; "" ends the list
};

constexpr std::array<UsageKey, 5> kUsageKeys{{
    {"input_tokens", {"/prompt_tokens", "/input_tokens", ""}},
    {"output_tokens", {"/completion_tokens", "/output_tokens", ""}},
    {"cached_input_tokens",
     {"/prompt_tokens_details/cached_tokens", "/input_tokens_details/cached_tokens",
      "/cache_read_input_tokens"}},
    {"cache_write_tokens",
     {"/prompt_tokens_details/cache_write_tokens", "/input_tokens_details/cache_write_tokens",
      "/cache_creation_input_tokens"}},
    {"reasoning_tokens",
     {"/completion_tokens_details/reasoning_tokens", "/output_tokens_details/reasoning_tokens",
      "/reasoning_tokens"}},
}};

// A whole number from 0 to 2^53 - 1, however the JSON wrote it (12.0 is 12).
std::optional<std::int64_t> token_count(const json::value& v) {
  if (v.is_int64()) {
    std::int64_t n = v.get_int64();
    if (n >= 0 && n <= kLargestExactInteger) return n;
  } else if (v.is_uint64()) {
    std::uint64_t n = v.get_uint64();
    if (n <= static_cast<std::uint64_t>(kLargestExactInteger)) return static_cast<std::int64_t>(n);
  } else if (v.is_double()) {
    double d = v.get_double();
    // The range is checked before the cast, which would be undefined for a double that does not
    // fit. 12.5 fails the floor test and gives nothing.
    if (std::isfinite(d) && d >= 0 && d <= static_cast<double>(kLargestExactInteger) &&
        std::floor(d) == d) {
      return static_cast<std::int64_t>(d);
    }
  }
  return std::nullopt;
}

const json::value* at_pointer(const json::value& v, std::string_view pointer) {
  boost::system::error_code error;
  return v.find_pointer(pointer, error);
}

}  // namespace

// The first candidate that holds a valid count wins; one that is present but unusable does not
// stop the search. {"prompt_tokens": null, "input_tokens": 7} gives input_tokens 7. A key with no
// valid candidate is still written, as null.
json::object normalise_usage(const json::value& usage) {
  json::object normalised;
  for (const UsageKey& key : kUsageKeys) {
    json::value result = nullptr;
    for (std::string_view candidate : key.candidates) {
      if (candidate.empty()) break;
      const json::value* found = at_pointer(usage, candidate);
      if (found == nullptr) continue;
      if (auto count = token_count(*found)) {
        result = *count;
        break;
      }
    }
    normalised[key.key] = std::move(result);
  }
  return normalised;
}

void StreamObserver::feed(std::string_view chunk) {
  while (!chunk.empty()) {
    std::size_t newline = chunk.find('\n');
    if (newline == std::string_view::npos) {
      keep(chunk);
      return;
    }
    std::string_view up_to_newline = chunk.substr(0, newline);
    // An empty line_ means no earlier chunk left the start of this line behind. With "data: [DO"
    // and then "NE]\n", the first call only keeps its bytes and the second completes and processes
    // the line.
    if (line_.empty()) {
      // The whole line is in this chunk: looked at where it lies, not copied.
      process_line(up_to_newline.substr(0, kObservedLineBytes));
    } else {
      keep(up_to_newline);
      process_line(line_);
      line_.clear();
    }
    chunk.remove_prefix(newline + 1);
  }
}

void StreamObserver::keep(std::string_view bytes) {
  // Bytes beyond the limit are dropped until the newline, which bounds the memory one endless line
  // can take. The shortened line is still processed.
  if (line_.size() < kObservedLineBytes) {
    line_.append(bytes.substr(0, kObservedLineBytes - line_.size()));
  }
}

void StreamObserver::process_line(std::string_view line) {
  // "data:" is ASCII, which the lossy decoding keeps as it is and never
  // makes up: the test needs no decoding, and other lines need nothing more.
  if (!line.starts_with("data:")) return;
  // Counted before the payload is looked at, so "[DONE]", payloads that are not JSON and shortened
  // lines count too.
  ++data_lines_;
  std::string_view payload = line.substr(5);
  while (!payload.empty() && payload.back() == '\r') payload.remove_suffix(1);
  // Only a payload with ill-formed bytes is copied, to repair them.
  std::string repaired;
  if (!platform::is_valid_utf8(payload)) {
    // payload becomes a view into repaired, so that string has to be declared outside this block
    // to outlive the parsing below.
    repaired = platform::lossy_utf8(payload);
    payload = repaired;
  }
  payload = platform::trim(payload);
  if (payload == "[DONE]") {
    saw_done_ = true;
    return;
  }
  // Only an object can carry an id, a usage or a finish reason; anything
  // else would be parsed for nothing.
  if (!payload.starts_with('{')) return;
  auto parsed = parse_json(payload);
  if (parsed) observe(*parsed);
}

void StreamObserver::observe(const json::value& event) {
  const json::object* object = event.if_object();

  if (!provider_request_id_) {
    const json::value* candidate = nullptr;
    // A top-level "id" hides "/response/id" even when it is unusable. The request id then stays
    // empty and the next event is tried; once set it is not replaced.
    if (object != nullptr && object->contains("id")) {
      candidate = &object->at("id");
    } else {
      candidate = at_pointer(event, "/response/id");
    }
    if (candidate != nullptr && candidate->is_string()) {
      provider_request_id_ = safe_identifier(candidate->get_string());
    }
  }

  const json::value* usage = nullptr;
  if (object != nullptr && object->contains("usage")) {
    usage = &object->at("usage");
  } else {
    usage = at_pointer(event, "/response/usage");
  }
  if (usage != nullptr && usage->is_object()) {
    usage_seen_ = true;
    json::object normalised = normalise_usage(*usage);
    if (usage_.is_null()) {
      usage_ = std::move(normalised);
    } else {
      json::object& recorded = usage_.get_object();
      // Keeps the highest count seen for each key, and a null never erases a number. After input
      // 25 and output 1, an event with only output 40 leaves input 25 and output 40; a later
      // output 30 changes nothing.
      for (auto& [key, value] : normalised) {
        if (!value.is_int64()) continue;
        json::value& old = recorded[key];
        if (!old.is_int64() || old.get_int64() < value.get_int64()) old = value;
      }
    }
  }

  if (const json::value* reason = at_pointer(event, "/choices/0/finish_reason");
      reason != nullptr && reason->is_string() && !reason->get_string().empty()) {
    // The last non-empty reason wins, and one that safe_identifier refuses clears an earlier one.
    finish_reason_ = safe_identifier(reason->get_string());
  }
}

void StreamObserver::add_fields(json::object& record) const {
  record["sse_events"] = data_lines_;
  record["saw_done"] = saw_done_;
  record["finish_reason"] = finish_reason_ ? json::value(*finish_reason_) : json::value(nullptr);
  record["provider_request_id"] =
      provider_request_id_ ? json::value(*provider_request_id_) : json::value(nullptr);
  // Tells a stream without a usage object (false, usage null) from one whose usage held no valid
  // count (true, each key null).
  record["usage_seen"] = usage_seen_;
  record["usage"] = usage_;
}

}  // namespace zendrik::relay_proxy

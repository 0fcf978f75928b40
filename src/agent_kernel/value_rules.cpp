/*
 * Judges parsed JSON values against fixed limits and answers yes or no, with no state kept between
 * calls. The small predicates take the pointer that a key lookup returns, so a missing key arrives
 * as a null pointer and fails like a value of the wrong type. The record checks are built from
 * these predicates. Several also compare the object's member count with the keys they have found,
 * which rules out unknown keys without listing them. History batches run the attempt usage check
 * on each record, and source lists and descriptors share the path and id rules.
 */
#include "agent_kernel/value_rules.h"

#include <cmath>
#include <initializer_list>
#include <string>
#include <unordered_set>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "platform/text.h"

namespace zendrik::agent_kernel {

namespace json = boost::json;

namespace {

constexpr std::size_t kIdentifierBytes = 256;
// Limits ending in Units are compared with platform::utf16_length, those ending in Bytes with the
// string's size, so the two kinds are not interchangeable for text outside ASCII.
constexpr std::size_t kUserInputUnits = 524'288;
constexpr std::size_t kSourcePathBytes = 4'096;
constexpr std::size_t kMaxSources = 16;
constexpr std::size_t kSourceIdBytes = 64;
constexpr std::size_t kErrorMessageUnits = 1'024;
constexpr std::size_t kHistoryProfileBytes = 8'192;
constexpr std::size_t kHistoryRecords = 128;
constexpr std::uint64_t kHistoryReadOperations = 36;
// 2^53 - 1, which a double holds exactly, so the comparison with a cost has no rounding at the
// limit itself.
constexpr double kMaxCostRub = 9'007'199'254'740'991.0;
constexpr double kMaxSpendRub = 1'000'000'000.0;
constexpr std::uint64_t kMaxTotalTokens = 1'000'000'000;
constexpr std::uint64_t kMaxHttpAttempts = 1'000'000;
constexpr std::uint64_t kMaxModelRequests = 1'000'000;
// 30 days of 86,400,000 ms. The value is above the signed 32-bit range, hence the 64-bit type.
constexpr std::uint64_t kMaxActiveMs = 2'592'000'000;

// Written as ranges because std::isalnum depends on the locale and is undefined for negative char
// values. Bytes from 0x80 up fail here whether char is signed or not.
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// 1 to `max` bytes, each an ASCII letter or digit or one of `extra`.
bool ascii_word(std::string_view text, std::size_t max, std::string_view extra) {
  if (text.empty() || text.size() > max) return false;
  for (const char c : text)
    if (!is_ascii_alnum(c) && extra.find(c) == std::string_view::npos) return false;
  return true;
}

// Folds a missing key and a value of another type into one null result, so callers need a single
// test.
const json::string* string_of(const json::value* value) {
  return value ? value->if_string() : nullptr;
}

// Borrows the characters: the view is good only while the JSON string lives unchanged.
std::string_view view(const json::string& s) {
  return {s.data(), s.size()};
}

// A pass also proves that the pointer is set and holds a string, which callers rely on when they
// call get_string() straight afterwards.
bool is_source_id(const json::value* value) {
  const auto* s = string_of(value);
  return s && ascii_word(view(*s), kSourceIdBytes, "-_");
}

// A null pointer (key missing) fails while a JSON null passes: the key must be there even when it
// has no number to give.
bool null_or_safe_integer(const json::value* value) {
  return value && (value->is_null() || is_safe_integer(value));
}

// Null (when allowed) or an unsigned integer from 1 to `max`.
bool null_or_bounded(const json::value* value, std::uint64_t max) {
  return value && (value->is_null() || integer_in(value, 1, max));
}

// Compares exact bytes, so case matters. A missing or non-string value matches no word.
bool one_of(const json::value* value, std::initializer_list<std::string_view> words) {
  const auto* s = string_of(value);
  if (!s) return false;
  for (const auto word : words)
    if (view(*s) == word) return true;
  return false;
}

// An empty optional never equals 1, so a missing key, a string and the double 1.0 all fail without
// a separate test.
bool is_integer_one(const json::value* value) {
  return unsigned_integer(value) == 1u;
}

}  // namespace

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Without the cast, a signed char would make every byte from 0x80 up negative, hence below
    // 0x20, and all non-ASCII text would be refused.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (byte == 0xC2 && i + 1 < text.size()) {
      // In valid UTF-8, C2 occurs only as the first byte of a pair, so this cannot match across
      // two characters. C2 A0, the no-break space, passes.
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// The limit counts bytes, not characters: 128 two-byte letters fill it.
bool is_identifier(std::string_view text) {
  return !platform::is_blank(text) && text.size() <= kIdentifierBytes &&
         !has_control_character(text);
}

bool is_identifier(const json::value* value) {
  const auto* s = string_of(value);
  return s && is_identifier(view(*s));
}

// Looser than is_identifier: a string of spaces alone passes here and fails there.
bool is_plain_label(const json::value* value) {
  const auto* s = string_of(value);
  return s && !s->empty() && s->size() <= kIdentifierBytes && !has_control_character(view(*s));
}

bool is_attempt_id(const json::value* value) {
  const auto* s = string_of(value);
  return s && ascii_word(view(*s), kIdentifierBytes, "-.:_");
}

bool is_package_id(const json::value* value) {
  const auto* s = string_of(value);
  if (!s || s->size() != 64) return false;
  for (const char c : *s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// With max_units 10, a text of 5 bytes skips the count and one of 6 bytes is counted. The NUL test
// runs in both cases.
bool is_bounded_text(const json::value* value, std::size_t max_units) {
  const auto* s = string_of(value);
  if (!s || platform::is_blank(view(*s))) return false;
  // No byte counts for more than two UTF-16 units (a lone lead byte from
  // 0xF0 up counts two), so a text of at most half the limit in bytes needs
  // no count.
  const bool short_enough =
      s->size() <= max_units / 2 || platform::utf16_length(view(*s)) <= max_units;
  return short_enough && view(*s).find('\0') == std::string_view::npos;
}

bool is_user_input(const json::value* value) {
  const auto* s = string_of(value);
  return s && platform::utf16_length(view(*s)) <= kUserInputUnits &&
         view(*s).find('\0') == std::string_view::npos;
}

// Boost.JSON's parser stores an integer as int64 when it fits and as uint64 only above that range,
// so both kinds must be read: 5 comes as int64, 9223372036854775808 as uint64.
std::optional<std::uint64_t> unsigned_integer(const json::value* value) {
  if (!value) return std::nullopt;
  if (const auto* u = value->if_uint64()) return *u;
  if (const auto* i = value->if_int64(); i && *i >= 0) return static_cast<std::uint64_t>(*i);
  return std::nullopt;
}

bool integer_in(const json::value* value, std::uint64_t low, std::uint64_t high) {
  const auto n = unsigned_integer(value);
  return n && *n >= low && *n <= high;
}

bool is_safe_integer(const json::value* value) {
  const auto n = unsigned_integer(value);
  return n && *n < kSafeIntegerLimit;
}

// Integers beyond 2^53 may be rounded by the conversion, so limits tested on the result must
// tolerate that.
std::optional<double> number_value(const json::value* value) {
  if (!value) return std::nullopt;
  if (const auto* d = value->if_double()) return *d;
  if (const auto* i = value->if_int64()) return static_cast<double>(*i);
  if (const auto* u = value->if_uint64()) return static_cast<double>(*u);
  return std::nullopt;
}

// Finds only surplus keys. An empty object passes, so the caller must still test for the keys it
// requires.
bool keys_among(const json::object& object, std::initializer_list<std::string_view> allowed) {
  for (const auto& member : object) {
    bool found = false;
    for (const auto key : allowed)
      if (std::string_view(member.key()) == key) {
        found = true;
        break;
      }
    if (!found) return false;
  }
  return true;
}

bool valid_provider_id(const json::value& value) {
  if (value.is_null()) return true;
  const auto* s = value.if_string();
  return s && ascii_word(view(*s), kIdentifierBytes, "-./:_");
}

bool valid_source_path(const json::value& value) {
  const auto* s = value.if_string();
  if (!s || s->empty() || s->size() > kSourcePathBytes) return false;
  const std::string_view path = view(*s);
  if (has_control_character(path) || path.front() != '/') return false;
  std::size_t start = 0;
  // "/a/../b" gives "", "a" and then "..", which is refused; "/a..b" passes because only a whole
  // component counts. A trailing separator leaves start equal to the size, where substr still
  // yields a valid empty piece.
  while (start <= path.size()) {
    const std::size_t end = path.find_first_of("/\\", start);
    // The last component has no separator after it and ends at the end of the text, so "/a/.." is
    // caught before the loop breaks.
    const std::size_t stop = end == std::string_view::npos ? path.size() : end;
    if (path.substr(start, stop - start) == "..") return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

bool valid_source_paths(const json::value& value) {
  const auto* entries = value.if_array();
  if (!entries || entries->size() > kMaxSources) return false;
  // Holds views into the payload's own strings, which stay in place because the value is const for
  // the whole call.
  std::unordered_set<std::string_view> ids;
  for (const auto& entry : *entries) {
    const auto* o = entry.if_object();
    // Two members, with both keys found below, leave no place for a third key.
    if (!o || o->size() != 2) return false;
    const auto* id = o->if_contains("id");
    const auto* path = o->if_contains("path");
    if (!is_source_id(id) || view(id->get_string()) == "workspace") return false;
    if (!path || !valid_source_path(*path)) return false;
    if (!ids.insert(view(id->get_string())).second) return false;
  }
  return true;
}

bool valid_source_descriptor(const json::value& value, bool workspace) {
  const auto* o = value.if_object();
  if (!o) return false;
  const auto* id = o->if_contains("id");
  // The comparison works both ways: the workspace form must have the id "workspace", and any other
  // source must not.
  if (!is_source_id(id) || (view(id->get_string()) == "workspace") != workspace) return false;
  const auto* path = o->if_contains("path");
  const auto* requested = o->if_contains("requestedPath");
  if (!path || !valid_source_path(*path) || !requested || !valid_source_path(*requested))
    return false;
  const auto* kind = o->if_contains("kind");
  if (workspace ? !one_of(kind, {"directory"}) : !one_of(kind, {"file", "directory", "unknown"}))
    return false;
  const auto* status = o->if_contains("status");
  if (one_of(status, {"available"})) {
    // Seven is the five keys common to both states plus "dev" and "ino". An available source must
    // also have a known kind.
    return !one_of(kind, {"unknown"}) && is_safe_integer(o->if_contains("dev")) &&
           is_safe_integer(o->if_contains("ino")) && !o->contains("error") && o->size() == 7;
  }
  if (one_of(status, {"unavailable"})) {
    const auto* error = o->if_contains("error");
    const auto* e = error ? error->if_object() : nullptr;
    if (!e || e->size() != 2) return false;
    const auto* code = string_of(e->if_contains("code"));
    const auto* message = string_of(e->if_contains("message"));
    // The five common keys plus "error" make six, so an unavailable source carrying "dev" or "ino"
    // is refused. The message may be empty, the code may not.
    return code && ascii_word(view(*code), kSourceIdBytes, "_") && message &&
           platform::utf16_length(view(*message)) <= kErrorMessageUnits && o->size() == 6;
  }
  return false;
}

bool valid_attempt_usage(const json::value& value) {
  const auto* o = value.if_object();
  if (!o || (o->size() != 5 && o->size() != 6)) return false;
  for (const auto key :
       {"inputTokens", "outputTokens", "cachedInputTokens", "reasoningTokens", "cacheWriteTokens"})
    if (!null_or_safe_integer(o->if_contains(key))) return false;
  // All five counts were found above, so a size of five means there is no other key.
  if (o->size() == 5) return true;
  // The sixth key can only be "costRub": a finite number from 0 (-0 too).
  const auto cost = number_value(o->if_contains("costRub"));
  // Unlike the token counts, a cost given as null is refused, since it yields no number. The
  // integer 9007199254740993 rounds to 2^53 and is still over the limit.
  return cost && std::isfinite(*cost) && *cost >= 0.0 && *cost <= kMaxCostRub;
}

bool valid_history_batch(const json::value& value) {
  const auto* o = value.if_object();
  if (!o || o->size() != 6) return false;
  if (!is_integer_one(o->if_contains("version"))) return false;
  const auto* profile = string_of(o->if_contains("profile"));
  if (!profile || profile->size() > kHistoryProfileBytes) return false;
  if (!one_of(o->if_contains("source"), {"mcp", "manual"})) return false;
  if (!one_of(o->if_contains("status"), {"partial", "complete", "cancelled", "failed"}))
    return false;
  if (!integer_in(o->if_contains("readOperations"), 0, kHistoryReadOperations)) return false;
  const auto* records_value = o->if_contains("records");
  const auto* records = records_value ? records_value->if_array() : nullptr;
  if (!records || records->size() > kHistoryRecords) return false;
  for (const auto& item : *records) {
    const auto* r = item.if_object();
    if (!r || r->size() != 4) return false;
    const auto* generation = r->if_contains("generationId");
    const auto* request = r->if_contains("requestId");
    if (!generation || !valid_provider_id(*generation) || !request || !valid_provider_id(*request))
      return false;
    const auto* currency = r->if_contains("currency");
    if (!currency) return false;
    // Only the form is tested, three capital ASCII letters; the code is not looked up in a list of
    // currencies.
    if (!currency->is_null()) {
      const auto* c = currency->if_string();
      if (!c || c->size() != 3) return false;
      for (const char ch : *c)
        if (ch < 'A' || ch > 'Z') return false;
    }
    // This check must come before get_object() below, which needs the usage to be an object.
    const auto* usage = r->if_contains("usage");
    if (!usage || !valid_attempt_usage(*usage)) return false;
    // A cost in roubles needs the record to say its currency is RUB.
    if (usage->get_object().contains("costRub") && !one_of(currency, {"RUB"})) return false;
  }
  return true;
}

bool valid_budget(const json::value& value) {
  const auto* o = value.if_object();
  if (!o) return false;
  if (!keys_among(*o, {"version", "profile", "activeMs", "spendRub", "totalTokens", "httpAttempts",
                       "modelRequests"}))
    return false;
  // Applies to both versions. A missing or null limit passes, 0 is refused and 0.5 is allowed.
  if (const auto* spend = o->if_contains("spendRub"); spend && !spend->is_null()) {
    const auto amount = number_value(spend);
    if (!amount || !std::isfinite(*amount) || !(*amount > 0.0) || *amount > kMaxSpendRub)
      return false;
  }
  const auto version = unsigned_integer(o->if_contains("version"));
  // An empty optional differs from both numbers, so a missing version returns here and the
  // dereferences below always have a value.
  if (version != 1u && version != 2u) return false;
  // Tests presence, not value: in version 1 even a null "profile" or "totalTokens" is refused.
  if (*version == 1 && (o->contains("profile") || o->contains("totalTokens"))) return false;
  if (*version == 2) {
    if (!one_of(o->if_contains("profile"),
                {"long-v1", "long-v2", "normal-v1", "normal-v2", "custom-v1"}))
      return false;
    // Version 2 needs all four limits as real numbers, so null fails here. The upper bounds follow
    // separately, those shared with version 1 at the end.
    for (const auto key : {"modelRequests", "httpAttempts", "activeMs", "totalTokens"})
      if (!integer_in(o->if_contains(key), 1, UINT64_MAX)) return false;
    if (!integer_in(o->if_contains("totalTokens"), 1, kMaxTotalTokens)) return false;
  }
  if (const auto* attempts = o->if_contains("httpAttempts");
      attempts && !null_or_bounded(attempts, kMaxHttpAttempts))
    return false;
  // Both keys must be present in either version, but version 1 may set them to null: version 1
  // with these two as null and nothing else passes.
  return null_or_bounded(o->if_contains("modelRequests"), kMaxModelRequests) &&
         null_or_bounded(o->if_contains("activeMs"), kMaxActiveMs);
}

bool valid_scope(const json::value& value) {
  const auto* o = value.if_object();
  if (!o || o->size() != 2) return false;
  for (const auto key : {"accountId", "workspaceId"}) {
    const auto* s = string_of(o->if_contains(key));
    if (!s || s->size() > kIdentifierBytes || platform::is_blank(view(*s))) return false;
  }
  return true;
}

}  // namespace zendrik::agent_kernel

// The value rules of the kernel's payload gate: the text and number
// predicates every command shares, and the record checks of budgets, source
// paths and descriptors, attempt usage and history batches. Each answers
// pass or fail; the refusal text is the caller's. None has side effects and
// none reads the file system (a source path is judged by its text alone).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "agent_kernel/text_scan.h"

namespace zendrik::agent_kernel {

// 2^53: every "safe" integer lies below it.
inline constexpr std::uint64_t kSafeIntegerLimit = 9'007'199'254'740'992ULL;

// ---- Text measures and predicates ------------------------------------------

// A code point from U+0000 to U+001F or from U+007F to U+009F.
bool has_control_character(std::string_view text);

// Not blank after Unicode White_Space trimming, at most 256 bytes counted on
// the untrimmed text, no control character (also tested untrimmed).
bool is_identifier(std::string_view text);
bool is_identifier(const boost::json::value* value);
// 1 to 256 bytes without control characters, no trimming rule.
bool is_plain_label(const boost::json::value* value);
// 1 to 256 bytes of ASCII letters, digits, "-", ".", ":" and "_".
bool is_attempt_id(const boost::json::value* value);
// Exactly 64 characters 0-9 a-f.
bool is_package_id(const boost::json::value* value);
// Not blank, at most `max_units` UTF-16 units, no NUL (answers, steering).
bool is_bounded_text(const boost::json::value* value, std::size_t max_units);
// Any string (empty allowed) of at most 524,288 UTF-16 units and no NUL.
bool is_user_input(const boost::json::value* value);

// ---- Numbers ----------------------------------------------------------------

// The value of a JSON integer without sign (an int64 or uint64 that is not
// negative). Doubles never count, whatever their value (10.0, 1e2).
std::optional<std::uint64_t> unsigned_integer(const boost::json::value* value);
// An unsigned integer from `low` to `high` inclusive.
bool integer_in(const boost::json::value* value, std::uint64_t low, std::uint64_t high);
// An unsigned integer below 2^53.
bool is_safe_integer(const boost::json::value* value);
// Any JSON number as a double (ints converted), or nothing.
std::optional<double> number_value(const boost::json::value* value);

// Every key of the object is one of `allowed` (exact bytes).
bool keys_among(const boost::json::object& object, std::initializer_list<std::string_view> allowed);

// ---- Records -----------------------------------------------------------------

// Null, or 1 to 256 bytes of ASCII letters, digits, "-", ".", "/", ":", "_".
bool valid_provider_id(const boost::json::value& value);
// 1 to 4,096 bytes, no control character, absolute, no ".." component
// (split at "/" and "\").
bool valid_source_path(const boost::json::value& value);
// At most 16 {"id","path"} objects with distinct ids other than "workspace".
bool valid_source_paths(const boost::json::value& value);
// One authorised source; `workspace` selects the workspace form.
bool valid_source_descriptor(const boost::json::value& value, bool workspace);
// The five token counts (null or safe integers) and optionally "costRub".
bool valid_attempt_usage(const boost::json::value& value);
// Six keys of content-free history metadata with up to 128 records.
bool valid_history_batch(const boost::json::value& value);
// An execution budget of version 1 or 2.
bool valid_budget(const boost::json::value& value);

// Scope: exactly "accountId" and "workspaceId", each a non-blank string of
// at most 256 bytes (no control-character test).
bool valid_scope(const boost::json::value& value);

}  // namespace zendrik::agent_kernel

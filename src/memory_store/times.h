// Time helpers of the memory database, and the event identifier rule of its
// KIV tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/json/fwd.hpp>

namespace zendrik::memory_store {

// Milliseconds since the Unix epoch (truncated); 0 for a clock before it.
std::int64_t now_ms();

// The midnight (UTC) of a date text's first ten bytes "Y-M-D", in
// milliseconds since the epoch; nothing unless `value` is a JSON string of at
// least ten bytes whose parts are decimal integers. The month is clamped to
// 1..12 and the day is not checked, so "2000-13-40" is 2001-01-09. Leap days
// follow the every-fourth-year rule. Anything after the tenth byte (time of
// day, zone) is ignored.
std::optional<std::int64_t> iso_ms(const boost::json::value* value);

// The event's "id" member when it is a JSON string, else the empty text.
std::string event_id(const boost::json::value& event);

}  // namespace zendrik::memory_store

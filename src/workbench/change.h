// The bounded report of one change to a text file, and the syntax check of
// a written file. Both are pure: they touch no file and never fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace zendrik::workbench {

// Rows of one summary (removed and added together), and the rows kept for
// removed lines when there are that many.
inline constexpr std::size_t kRowBudget = 38;
inline constexpr std::size_t kRemovedShare = 19;
// Longest row text, in bytes, before the cut mark.
inline constexpr std::size_t kRowTextBytes = 125;
inline constexpr std::string_view kRowCutMark = "…";
// Longest compact JSON text of a summary.
inline constexpr std::size_t kSummaryBytes = 8'192;

// The one changed region between `before` and `after` (common prefix and
// suffix taken off, widened to whole lines): {"added","isNew","lines",
// "more","newlineChanged" (only when true),"path","removed","truncated"},
// at most kRowBudget rows and kSummaryBytes of JSON; null when even no rows
// do not fit.
boost::json::value bounded_file_change(std::string_view path, std::string_view before,
                                       std::string_view after, bool is_new);

// The rows of one region whose lines follow `first` lines of its text: the
// first half (rounded up) of max_rows lines and the last lines after them.
boost::json::array rows(std::string_view region, std::size_t max_rows, std::uint64_t first,
                        bool removed);

// The row text of a line: whole when at most kRowTextBytes, else the whole
// characters within that and kRowCutMark; and whether it was cut.
std::pair<std::string, bool> short_line(std::string_view line);

// {"kind":"json","ok":…} (with "line", "column" and "message" when not ok)
// for a path whose extension is "json" in any ASCII case; nothing for
// every other path.
std::optional<boost::json::object> syntax_receipt(std::string_view path, std::string_view text);

}  // namespace zendrik::workbench

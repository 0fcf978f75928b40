/*
 * Turns an edit, given as the whole old and new text, into a small JSON summary, and separately
 * checks the syntax of a written JSON file. The two texts are narrowed to one differing region,
 * its lines are counted on both sides, a fixed row budget is shared between removed and added
 * lines, and rows are then dropped until the JSON is short enough. Regions stay views into the
 * caller's texts until rows are built from them. No state outlives a call.
 */
#include "workbench/change.h"

#include <algorithm>
#include <vector>

#include "lib/json.h"
#include "platform/text.h"
#include "workbench/read_file.h"

namespace zendrik::workbench {

namespace json = boost::json;

namespace {

// The end of the line in which offset `from` lies: just after its line
// feed, or the text's end.
std::size_t line_end(std::string_view text, std::size_t from) {
  // An offset on a feed yields the byte after that same feed; an offset at the text's end stays
  // there.
  const std::size_t feed = text.find('\n', from);
  return feed == std::string_view::npos ? text.size() : feed + 1;
}

bool ends_with_feed(std::string_view text) {
  return !text.empty() && text.back() == '\n';
}

json::object row(std::string_view line, std::uint64_t number, bool removed) {
  auto [text, cut] = short_line(line);
  json::object out;
  out[removed ? "oldNo" : "newNo"] = number;
  out["text"] = std::move(text);
  if (cut) out["truncated"] = true;
  out["type"] = removed ? "removed" : "added";
  return out;
}

}  // namespace

std::pair<std::string, bool> short_line(std::string_view line) {
  if (line.size() <= kRowTextBytes) return {std::string(line), false};
  std::string text(platform::cut_utf8(line, kRowTextBytes));
  text += kRowCutMark;
  return {std::move(text), true};
}

json::array rows(std::string_view region, std::size_t max_rows, std::uint64_t first, bool removed) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < region.size();) {
    const std::size_t end = line_end(region, at);
    std::string_view line = region.substr(at, end - at);
    if (line.ends_with('\n')) line.remove_suffix(1);
    lines.push_back(line);
    at = end;
  }
  const std::size_t t = lines.size();
  const std::size_t head = std::min(max_rows - max_rows / 2, t);
  const std::size_t tail = std::min(max_rows - head, t - head);
  json::array out;
  for (std::size_t i = 0; i < head; ++i) out.push_back(row(lines[i], first + i + 1, removed));
  for (std::size_t i = t - tail; i < t; ++i) out.push_back(row(lines[i], first + i + 1, removed));
  return out;
}

json::value bounded_file_change(std::string_view path, std::string_view before,
                                std::string_view after, bool is_new) {
  std::uint64_t removed = 0;
  std::uint64_t added = 0;
  json::array lines;
  bool cut = false;
  if (before != after) {
    std::size_t p = 0;
    const std::size_t common = std::min(before.size(), after.size());
    while (p < common && before[p] == after[p]) ++p;
    // The suffix may use only bytes the prefix left over. For "aa" against "aaa" p is 2 and room
    // 0; without this limit the same bytes would be matched twice and the region's end would fall
    // before its start.
    const std::size_t room = std::min(before.size() - p, after.size() - p);
    std::size_t s = 0;
    while (s < room && before[before.size() - 1 - s] == after[after.size() - 1 - s]) ++s;
    while (p > 0 && before[p - 1] != '\n') --p;
    // Each side is widened on its own. For "a\nb\nc\n" against "a\nB\nc\n", p is 2 and s is 3, so
    // the search starts at offset 3 and e is 4: the old region is "b\n".
    const std::size_t e = line_end(before, before.size() - s);
    const std::size_t f = line_end(after, after.size() - s);
    const std::string_view old_region = before.substr(p, e - p);
    const std::string_view new_region = after.substr(p, f - p);
    const auto first =
        static_cast<std::uint64_t>(std::count(before.begin(), before.begin() + p, '\n'));
    removed = count_lines(old_region);
    added = count_lines(new_region);

    // Removed lines get what added ones leave free, but may claim at least 19 rows. 30 removed and
    // 5 added: r = min(30, 33) = 30, leaving 8. 30 and 30: r = 19, leaving 19. 3 and 100: r = 3,
    // leaving 35.
    const std::uint64_t added_room = added > kRowBudget ? 0 : kRowBudget - added;
    const std::size_t r = static_cast<std::size_t>(
        std::min<std::uint64_t>(removed, std::max<std::uint64_t>(kRemovedShare, added_room)));
    lines = rows(old_region, r, first, true);
    for (json::value& item : rows(new_region, kRowBudget - r, first, false))
      lines.push_back(std::move(item));
    for (const json::value& item : lines) cut = cut || item.as_object().contains("truncated");
  }

  // The subtraction is unsigned and relies on count_lines counting lines the way rows() splits
  // them.
  std::uint64_t more = removed + added - lines.size();
  json::object summary;
  summary["added"] = added;
  summary["isNew"] = is_new;
  summary["lines"] = std::move(lines);
  summary["more"] = more;
  // An empty text counts as having no final feed, so creating a file that ends in one sets this
  // too.
  if (ends_with_feed(before) != ends_with_feed(after)) summary["newlineChanged"] = true;
  summary["path"] = path;
  summary["removed"] = removed;
  summary["truncated"] = more > 0 || cut;

  // Rows leave from the middle, one at a time, until the text fits.
  json::array& kept = summary["lines"].as_array();
  // The size is measured again after each removal. Once no row is left, the remaining fields, such
  // as a very long path, are too big by themselves and the answer is null.
  while (to_sorted_json(summary).size() > kSummaryBytes) {
    if (kept.empty()) return nullptr;
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(kept.size() / 2));
    // Both keys exist already, so these assignments insert nothing and the reference `kept` stays
    // valid.
    summary["more"] = ++more;
    summary["truncated"] = true;
  }
  return summary;
}

std::optional<json::object> syntax_receipt(std::string_view path, std::string_view text) {
  const std::string_view name = path.substr(path.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension: ".json" gets no receipt.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view extension = name.substr(dot + 1);
  if (!platform::is_valid_utf8(extension) || platform::ascii_lower(extension) != "json")
    return std::nullopt;

  json::object receipt;
  auto parsed = parse_json_located(text);
  if (parsed) {
    receipt["kind"] = "json";
    receipt["ok"] = true;
    return receipt;
  }
  // The reader stopped at byte `offset`, which counts as read: the column
  // runs up to and including it, so a stop at a line feed is column 0 of
  // the next line, and so is running out of text just after one.
  const std::size_t consumed = std::min(parsed.error().offset + 1, text.size());
  const std::string_view seen = text.substr(0, consumed);
  const std::size_t last_feed = seen.rfind('\n');
  const auto line = static_cast<std::uint64_t>(std::count(seen.begin(), seen.end(), '\n')) + 1;
  const std::size_t line_start = last_feed == std::string_view::npos ? 0 : last_feed + 1;
  const std::string& message = parsed.error().text;
  receipt["column"] = static_cast<std::uint64_t>(consumed - line_start);
  receipt["kind"] = "json";
  receipt["line"] = line;
  // Drops the position from the message, since it has its own fields; without that marker find
  // gives npos and the message stays whole.
  receipt["message"] = message.substr(0, message.find(" at line "));
  receipt["ok"] = false;
  return receipt;
}

}  // namespace zendrik::workbench

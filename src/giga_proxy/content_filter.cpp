#include "giga_proxy/content_filter.h"

#include "giga_proxy/white_space.h"
#include "platform/text.h"

#include <algorithm>

namespace zendrik::giga_proxy {
namespace {

// A "<" whose closer starts further into the text than this is ordinary
// text, and a tag start longer than this is not carried to the next chunk.
constexpr std::size_t kTagWindow = 48;
// An undecided echo filter waits for at most this many identifier bytes.
constexpr std::size_t kEchoNameLimit = 64;

constexpr std::string_view kThinkEnd = "</think>";
constexpr std::string_view kPlanStart = "<start>";
constexpr std::string_view kPlanEnd = "</start>";

bool is_identifier_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Length of the longest proper prefix of `tag` with which `text` ends.
std::size_t partial_tag_suffix(std::string_view text, std::string_view tag) {
  for (std::size_t k = tag.size() - 1; k > 0; --k) {
    if (text.ends_with(tag.substr(0, k))) return k;
  }
  return 0;
}

// The name of a tag such as "</tool_call>": the tag without its leading
// "<", trailing ">" and then leading "/" characters.
std::string_view tag_name(std::string_view tag) {
  while (tag.starts_with('<')) tag.remove_prefix(1);
  while (tag.ends_with('>')) tag.remove_suffix(1);
  while (tag.starts_with('/')) tag.remove_prefix(1);
  return tag;
}

bool is_tool_call_tag(std::string_view tag) {
  const std::string_view name = tag_name(tag);
  return !name.empty() && !has_white_space(name) &&
         (name.ends_with("tool_call") || name.ends_with("tool_calls"));
}

std::string take(std::string& text) {
  std::string taken = std::move(text);
  text.clear();
  return taken;
}

}  // namespace

// --- EchoFilter -------------------------------------------------------------

std::string EchoFilter::feed(std::string_view text) {
  if (done) return std::string(text);
  held.append(text);
  while (true) {
    if (held.empty()) return {};
    std::size_t run = 0;
    while (run < held.size() && is_identifier_byte(held[run])) ++run;
    if (run == held.size()) {
      if (held.size() > kEchoNameLimit) return release();
      return {};
    }
    const char next = held[run];
    std::size_t cut = 0;
    if (next == '\n' || next == '\r') {
      if (run == 0 || std::string_view(held).substr(0, run).find('_') == std::string_view::npos) {
        return release();
      }
      cut = run;
    } else if (next == '(' || next == '{') {
      if (run == 0) return release();
      // Scan the group this bracket opens: only its own kind of bracket
      // counts, and brackets inside quoted strings do not.
      const char open = next;
      const char close = open == '(' ? ')' : '}';
      std::size_t i = run;
      if (scan_at_ == 0) {
        scan_depth_ = 0;
        scan_quote_ = 0;
        scan_escape_ = false;
      } else {
        i = scan_at_;
      }
      for (; i < held.size() && cut == 0; ++i) {
        const char c = held[i];
        if (scan_quote_ != 0) {
          if (scan_escape_) {
            scan_escape_ = false;
          } else if (c == '\\') {
            scan_escape_ = true;
          } else if (c == scan_quote_) {
            scan_quote_ = 0;
          }
        } else if (c == '"' || c == '\'') {
          scan_quote_ = c;
        } else if (c == open) {
          ++scan_depth_;
        } else if (c == close && --scan_depth_ == 0) {
          cut = i + 1;
        }
      }
      if (cut == 0) {
        scan_at_ = i;
        return {};
      }
      scan_at_ = 0;
    } else {
      return release();
    }
    held.erase(0, cut);
    held.erase(0, held.size() - platform::trim_start(held).size());
  }
}

void EchoFilter::reset() {
  held.clear();
  done = false;
  scan_at_ = 0;
}

std::string EchoFilter::release() {
  done = true;
  scan_at_ = 0;
  return take(held);
}

// --- PlanFilter -------------------------------------------------------------

std::string PlanFilter::feed(std::string_view text) {
  std::string joined = take(held);
  joined.append(text);
  std::string_view rest = joined;
  std::string out;
  while (true) {
    if (!inside) {
      const std::size_t start = rest.find(kPlanStart);
      if (start == std::string_view::npos) {
        const std::size_t keep = partial_tag_suffix(rest, kPlanStart);
        out.append(rest.substr(0, rest.size() - keep));
        held.assign(rest.substr(rest.size() - keep));
        return out;
      }
      out.append(rest.substr(0, start));
      rest.remove_prefix(start + kPlanStart.size());
      inside = true;
    } else {
      const std::size_t end = rest.find(kPlanEnd);
      if (end == std::string_view::npos) {
        held.assign(rest.substr(rest.size() - partial_tag_suffix(rest, kPlanEnd)));
        return out;
      }
      rest.remove_prefix(end + kPlanEnd.size());
      inside = false;
    }
  }
}

// --- ContentFilter ----------------------------------------------------------

std::string ContentFilter::strip_tags(std::string_view content) {
  std::string buffer = take(carry);
  buffer.append(content);
  const std::string_view text = buffer;
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = text.find('<', pos);
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      return out;
    }
    out.append(text.substr(pos, open - pos));
    const std::string_view tail = text.substr(open);
    const bool special = tail.starts_with("<|");
    const std::string_view closer = special ? "|>" : ">";
    // A closer that starts beyond the window makes the "<" ordinary text
    // just like a missing one, so only the window is searched.
    const std::size_t found = tail.substr(0, kTagWindow + closer.size()).find(closer);
    if (found != std::string_view::npos) {
      const std::string_view tag = tail.substr(0, found + closer.size());
      if (special || is_tool_call_tag(tag)) {
        pos = open + tag.size();
        continue;
      }
    } else if (tail.size() <= kTagWindow && (special || !has_white_space(tail))) {
      // Possibly the start of a tag that the next chunk completes.
      carry.assign(tail);
      return out;
    }
    out.push_back('<');
    pos = open + 1;
  }
}

std::string ContentFilter::clean(std::string_view content) {
  const std::string out = strip_tags(content);
  const std::size_t think = out.find(kThinkEnd);
  if (think == std::string::npos) return plan.feed(echo.feed(out));

  // The reasoning ends here: the echo filter starts afresh for the answer.
  const std::size_t end = think + kThinkEnd.size();
  std::string result = plan.feed(echo.feed(std::string_view(out).substr(0, end)));
  echo.reset();
  std::string_view rest = std::string_view(out).substr(end);
  const std::size_t breaks = std::min(rest.find_first_not_of("\n\r "), rest.size());
  const std::string_view line_breaks = rest.substr(0, breaks);
  const std::string shown = echo.feed(rest.substr(breaks));
  if (!shown.empty()) {
    result.append(line_breaks);
    result.append(plan.feed(shown));
  }
  return result;
}

std::string ContentFilter::finish() {
  std::string text = take(carry);
  if (!echo.done) text = echo.feed(text);
  std::string flushed = plan.feed(text);
  if (!echo.done) {
    echo.done = true;
    const std::string held = take(echo.held);
    if (held.find_first_of("{(") == std::string::npos) flushed.append(plan.feed(held));
  }
  return flushed;
}

}  // namespace zendrik::giga_proxy

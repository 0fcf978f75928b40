// Cleaning of the model's text in GigaChat answers: special tokens and
// tool-call tags, an echo of the function call at the start of the text,
// and plan blocks "<start>" … "</start>". One ContentFilter serves one
// answer, whole or streamed, so that text split across chunks is treated as
// one text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zendrik::giga_proxy {

// Removes, from the very start of the text, echoes of the forms name(…),
// name{…} and a name containing "_" alone on its line (each with the white
// space after it), then lets everything through.
class EchoFilter {
 public:
  std::string held;   // text not yet released
  bool done = false;  // once true, text passes unchanged

  // Takes the next piece of text and returns what may be shown now.
  std::string feed(std::string_view text);

  // Back to the undecided state with nothing held.
  void reset();

 private:
  std::string release();

  // Where the scan of an unclosed bracket group stopped, so that the next
  // piece continues it instead of rescanning everything held (`held` only
  // grows at its end while the group stays open). Zero: no scan pending.
  std::size_t scan_at_ = 0;
  std::size_t scan_depth_ = 0;
  char scan_quote_ = 0;
  bool scan_escape_ = false;
};

// Removes plan blocks "<start>" … "</start>", also when their tags are split
// across pieces.
class PlanFilter {
 public:
  std::string held;     // a tail that may be the beginning of the next tag
  bool inside = false;  // between "<start>" and "</start>"

  std::string feed(std::string_view text);
};

// The state of one answer's text cleaning.
class ContentFilter {
 public:
  std::string carry;  // a possible tag start waiting for the next chunk
  EchoFilter echo;
  PlanFilter plan;

  // Runs one content string through tag cleanup, the echo filter (which
  // starts afresh after the first "</think>") and the plan filter.
  std::string clean(std::string_view content);

  // True when clean(content) would return `content` itself and change no
  // state: nothing carried or held, no plan open, and no "<" in the text.
  bool passes_unchanged(std::string_view content) const {
    return carry.empty() && echo.done && !plan.inside && plan.held.empty() &&
           content.find('<') == std::string_view::npos;
  }

  // Releases what the answer's end makes final: the carried tag start and
  // text still held by an undecided echo filter (dropped when it holds "{"
  // or "("). Text held by the plan filter stays held.
  std::string finish();

 private:
  std::string strip_tags(std::string_view content);
};

}  // namespace zendrik::giga_proxy

#include "web_content/nesting.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "platform/text.h"

namespace zendrik::web_content {
namespace {

// Elements that close an open element of their own kind (a <p> ends the
// open <p>, a <td> the open cell), unless an element that bounds that kind
// (a table for a cell, a list for an item) was opened after it.
enum Kind : std::uint8_t {
  kParagraph = 1 << 0,
  kListItem = 1 << 1,
  kDefinition = 1 << 2,
  kOption = 1 << 3,
  kRow = 1 << 4,
  kCell = 1 << 5,
};
constexpr int kKinds = 6;
constexpr std::uint8_t kAllKinds = 0x3F;

struct ElementRule {
  bool is_void = false;
  bool raw_text = false;
  // The kind this element closes when it starts (0 for none); it belongs
  // to that kind too, except the block elements that only end a paragraph.
  std::uint8_t closes = 0;
  bool member = false;
  // The kinds whose closing search stops at this element.
  std::uint8_t bounds = 0;
  // Left out beyond the cap, the tag becomes a space so that the words on
  // either side of a block stay apart.
  bool block = false;
};

const ElementRule* rule_for(std::string_view name) {
  static const std::unordered_map<std::string_view, ElementRule> kRules = [] {
    std::unordered_map<std::string_view, ElementRule> rules;
    for (const char* name :
         {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "img",
          "input", "keygen", "link", "meta", "param", "source", "track", "wbr"})
      rules[name].is_void = true;
    for (const char* name : {"script", "style", "textarea", "title", "xmp", "iframe", "noembed",
                             "noframes", "plaintext"})
      rules[name].raw_text = true;
    for (const char* name :
         {"address", "article", "aside",   "blockquote", "center",     "details", "dialog",
          "dir",     "div",     "dl",      "fieldset",   "figcaption", "figure",  "footer",
          "header",  "hgroup",  "main",    "menu",       "nav",        "ol",      "section",
          "summary", "ul",      "h1",      "h2",         "h3",         "h4",      "h5",
          "h6",      "pre",     "listing", "form",       "table"}) {
      rules[name].closes = kParagraph;
      rules[name].block = true;
    }
    const auto member = [&](const char* name, std::uint8_t kind) {
      rules[name].closes = kind;
      rules[name].member = true;
      rules[name].block = true;
    };
    member("p", kParagraph);
    member("li", kListItem);
    member("dt", kDefinition);
    member("dd", kDefinition);
    member("option", kOption);
    member("tr", kRow);
    member("td", kCell);
    member("th", kCell);
    for (const char* name : {"html", "template", "table"}) rules[name].bounds = kAllKinds;
    for (const char* name : {"thead", "tbody", "tfoot"}) rules[name].bounds = kRow | kCell;
    rules["tr"].bounds = kCell;
    for (const char* name : {"td", "th", "caption"})
      rules[name].bounds = kParagraph | kListItem | kDefinition | kOption;
    for (const char* name : {"button", "object", "applet", "marquee"})
      rules[name].bounds = kParagraph | kListItem | kDefinition;
    for (const char* name : {"ul", "ol"}) rules[name].bounds |= kListItem;
    rules["dl"].bounds |= kDefinition;
    for (const char* name : {"select", "datalist"}) rules[name].bounds = kOption;
    return rules;
  }();
  const auto found = kRules.find(name);
  return found == kRules.end() ? nullptr : &found->second;
}

bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_tag_space(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Where a tag's name ends.
std::size_t name_end(std::string_view html, std::size_t at) {
  while (at < html.size() && !is_tag_space(html[at]) && html[at] != '/' && html[at] != '>') ++at;
  return at;
}

// The tag's attributes read as the tokenizer reads them, from the end of
// its name: the position after its '>' (npos when the text ends inside the
// tag) and whether it closes itself ("/>").
struct TagEnd {
  std::size_t after;
  bool self_closing;
};
TagEnd tag_end(std::string_view html, std::size_t at) {
  bool slash = false;
  while (at < html.size()) {
    const char c = html[at];
    if (c == '>') return {at + 1, slash};
    if (is_tag_space(c)) {
      ++at;
      continue;
    }
    if (c == '/') {
      slash = true;
      ++at;
      continue;
    }
    slash = false;
    // An attribute name (a first '=' belongs to it), then perhaps a value.
    ++at;
    while (at < html.size() && !is_tag_space(html[at]) && html[at] != '/' && html[at] != '>' &&
           html[at] != '=')
      ++at;
    std::size_t look = at;
    while (look < html.size() && is_tag_space(html[look])) ++look;
    if (look >= html.size() || html[look] != '=') {
      at = look;
      continue;
    }
    ++look;
    while (look < html.size() && is_tag_space(html[look])) ++look;
    if (look < html.size() && (html[look] == '"' || html[look] == '\'')) {
      const std::size_t close = html.find(html[look], look + 1);
      if (close == std::string_view::npos) return {std::string_view::npos, false};
      at = close + 1;
    } else {
      while (look < html.size() && !is_tag_space(html[look]) && html[look] != '>') ++look;
      at = look;
    }
  }
  return {std::string_view::npos, false};
}

// The end of a raw-text element's content: the position of its "</name"
// followed by a blank, '/' or '>', or npos.
std::size_t raw_text_end(std::string_view html, std::size_t at, std::string_view name) {
  for (;;) {
    const std::size_t open = html.find("</", at);
    if (open == std::string_view::npos) return open;
    const std::size_t end = open + 2 + name.size();
    if (end <= html.size() &&
        platform::equals_ignoring_ascii_case(html.substr(open + 2, name.size()), name) &&
        (end == html.size() || is_tag_space(html[end]) || html[end] == '/' || html[end] == '>'))
      return open;
    at = open + 2;
  }
}

// Where a comment that starts at `at` ("<!--") ends, or npos.
std::size_t comment_end(std::string_view html, std::size_t at) {
  const std::string_view body = html.substr(at + 4);
  if (body.starts_with(">")) return at + 5;
  if (body.starts_with("->")) return at + 6;
  const std::size_t dashes = html.find("--", at + 4);
  for (std::size_t pos = dashes; pos != std::string_view::npos; pos = html.find("--", pos + 1)) {
    if (html.substr(pos + 2).starts_with(">")) return pos + 3;
    if (html.substr(pos + 2).starts_with("!>")) return pos + 4;
  }
  return std::string_view::npos;
}

class OpenElements {
 public:
  std::size_t size() const { return stack_.size(); }

  // Opens an element: first closes the open element of its kind, when no
  // bounding element stands above it.
  void open(const std::string& name, const ElementRule* rule, bool dropped) {
    if (rule != nullptr && rule->closes != 0) {
      const int kind = std::countr_zero(rule->closes);
      if (!members_[kind].empty() &&
          (bounds_[kind].empty() || members_[kind].back() > bounds_[kind].back()))
        pop_to(members_[kind].back());
    }
    // A row straight inside a table opens the body the parser adds there,
    // and a cell straight inside one its row too: they count as nesting.
    if (!stack_.empty() && stack_.back().name == "table" &&
        (name == "tr" || name == "td" || name == "th"))
      push("tbody", false);
    if (!stack_.empty() && stack_.back().name == "tbody" && (name == "td" || name == "th"))
      push("tr", false);
    push(name, dropped);
  }

  void push(const std::string& name, bool dropped) {
    const ElementRule* rule = rule_for(name);
    const std::size_t index = stack_.size();
    stack_.push_back({name, rule, dropped});
    by_name_[name].push_back(index);
    if (rule != nullptr) {
      if (rule->member) members_[std::countr_zero(rule->closes)].push_back(index);
      for (int kind = 0; kind < kKinds; ++kind)
        if (rule->bounds & (1 << kind)) bounds_[kind].push_back(index);
    }
  }

  // Closes the nearest open element of that name with everything opened
  // after it. Answers whether one was open and whether it had been left out.
  struct Closed {
    bool found;
    bool dropped;
  };
  Closed close(const std::string& name) {
    const auto found = by_name_.find(name);
    if (found == by_name_.end() || found->second.empty()) return {false, false};
    const std::size_t index = found->second.back();
    const bool dropped = stack_[index].dropped;
    pop_to(index);
    return {true, dropped};
  }

 private:
  struct Entry {
    std::string name;
    const ElementRule* rule;
    bool dropped;
  };

  void pop_to(std::size_t index) {
    while (stack_.size() > index) {
      const Entry& entry = stack_.back();
      by_name_[entry.name].pop_back();
      if (entry.rule != nullptr) {
        if (entry.rule->member) members_[std::countr_zero(entry.rule->closes)].pop_back();
        for (int kind = 0; kind < kKinds; ++kind)
          if (entry.rule->bounds & (1 << kind)) bounds_[kind].pop_back();
      }
      stack_.pop_back();
    }
  }

  std::vector<Entry> stack_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_name_;
  std::array<std::vector<std::size_t>, kKinds> members_;
  std::array<std::vector<std::size_t>, kKinds> bounds_;
};

}  // namespace

std::optional<std::string> cap_nesting(std::string_view html) {
  OpenElements open;
  std::string out;
  std::size_t copied = 0;
  bool changed = false;
  const auto leave_out = [&](std::size_t from, std::size_t to, const ElementRule* rule) {
    out.append(html.substr(copied, from - copied));
    if (rule != nullptr && rule->block) out += ' ';
    copied = to;
    changed = true;
  };
  std::size_t at = 0;
  while (at < html.size()) {
    const void* found = std::memchr(html.data() + at, '<', html.size() - at);
    if (found == nullptr) break;
    const std::size_t lt = static_cast<std::size_t>(static_cast<const char*>(found) - html.data());
    const std::string_view rest = html.substr(lt);
    if (rest.starts_with("<!--")) {
      at = comment_end(html, lt);
    } else if (rest.starts_with("<!") || rest.starts_with("<?")) {
      at = html.find('>', lt);
      if (at != std::string_view::npos) ++at;
    } else if (rest.starts_with("</")) {
      if (rest.size() > 2 && is_ascii_alpha(rest[2])) {
        const std::size_t end_of_name = name_end(html, lt + 2);
        const std::string name = platform::ascii_lower(html.substr(lt + 2, end_of_name - lt - 2));
        at = tag_end(html, end_of_name).after;
        const OpenElements::Closed closed = open.close(name);
        if (closed.dropped)
          leave_out(lt, at == std::string_view::npos ? html.size() : at, rule_for(name));
      } else {
        at = html.find('>', lt);
        if (at != std::string_view::npos) ++at;
      }
    } else if (rest.size() > 1 && is_ascii_alpha(rest[1])) {
      const std::size_t end_of_name = name_end(html, lt + 1);
      const std::string name = platform::ascii_lower(html.substr(lt + 1, end_of_name - lt - 1));
      const TagEnd end = tag_end(html, end_of_name);
      at = end.after;
      if (at == std::string_view::npos) break;
      const ElementRule* rule = rule_for(name);
      if (rule != nullptr && rule->raw_text) {
        at = name == "plaintext" ? std::string_view::npos : raw_text_end(html, at, name);
      } else if ((rule == nullptr || !rule->is_void) && !end.self_closing) {
        const bool dropped = open.size() >= kMaxOpenElements;
        if (dropped) leave_out(lt, at, rule);
        open.open(name, rule, dropped);
      }
    } else {
      at = lt + 1;
    }
    if (at == std::string_view::npos) break;
  }
  if (!changed) return std::nullopt;
  out.append(html.substr(copied));
  return out;
}

}  // namespace zendrik::web_content

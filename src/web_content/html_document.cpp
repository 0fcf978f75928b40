/*
 * Selector text is cut into compounds once, in the constructor, and matching then runs from the
 * rightmost compound up through the node's parents. A document is parsed when it is constructed,
 * and its two queries test nodes with a selector during a non-recursive walk. The small node
 * helpers at the end decide which gumbo union member may be read, and both matching and walking
 * rely on them. Nodes and text views handed out borrow the parse output, so they end with the
 * document.
 */
#include "web_content/html_document.h"

#include "platform/text.h"
#include "web_content/nesting.h"

namespace zendrik::web_content {
namespace {

bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool is_selector_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Cuts the leading name off `text` and returns a view of it: "body[id]" yields "body" and leaves
// "[id]". The result is empty, with nothing consumed, when the first byte is not a name byte.
std::string_view take_name(std::string_view& text) {
  std::size_t end = 0;
  while (end < text.size() && is_name_byte(text[end])) ++end;
  const std::string_view name = text.substr(0, end);
  text.remove_prefix(end);
  return name;
}

bool is_class_space(char c) {
  return is_selector_space(c) || c == '\f';
}

// True when the attribute value holds the token, tokens being separated by
// ASCII white space.
bool has_class_token(std::string_view value, std::string_view token) {
  std::size_t at = 0;
  while (at < value.size()) {
    while (at < value.size() && is_class_space(value[at])) ++at;
    std::size_t end = at;
    while (end < value.size() && !is_class_space(value[end])) ++end;
    // Trailing blanks leave an empty range here: for "nav " the second round has at and end both
    // 4, which must not count as a token.
    if (end > at && value.substr(at, end - at) == token) return true;
    at = end;
  }
  return false;
}

}  // namespace

Selector::Selector(std::string_view text) {
  std::vector<Compound> complex;
  Compound compound;
  bool open = false;
  const auto close_compound = [&] {
    // `open` keeps runs of blanks, or blanks beside a comma, from adding empty compounds, which
    // would match every element.
    if (open) complex.push_back(std::move(compound));
    compound = Compound{};
    open = false;
  };
  while (!text.empty()) {
    const char c = text.front();
    if (is_selector_space(c)) {
      close_compound();
      text.remove_prefix(1);
    } else if (c == ',') {
      close_compound();
      // Only non-empty sequences are stored, because matches() calls back() on each one.
      if (!complex.empty()) list_.push_back(std::move(complex));
      complex.clear();
      text.remove_prefix(1);
    } else if (c == '#' || c == '.') {
      text.remove_prefix(1);
      const std::string name(take_name(text));
      (c == '#' ? compound.ids : compound.classes).push_back(name);
      open = true;
    } else if (c == '[') {
      text.remove_prefix(1);
      // Lower-cased because attribute_of compares names exactly and gumbo stores HTML names in
      // lower case.
      AttributeTest test{platform::ascii_lower(take_name(text)), std::nullopt};
      if (text.starts_with('=')) {
        text.remove_prefix(1);
        const char quote = text.empty() ? '\0' : text.front();
        text.remove_prefix(text.empty() ? 0 : 1);
        const std::size_t end = text.find(quote);
        test.value = std::string(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
      }
      if (text.starts_with(']')) text.remove_prefix(1);
      compound.attributes.push_back(std::move(test));
      open = true;
    } else if (is_name_byte(c)) {
      const std::string name = platform::ascii_lower(take_name(text));
      compound.tag = gumbo_tag_enum(name.c_str());
      open = true;
    } else {
      // Dropping any other byte keeps the loop advancing, so "a > b" is read as "a b".
      text.remove_prefix(1);
    }
  }
  close_compound();
  if (!complex.empty()) list_.push_back(std::move(complex));
}

bool Selector::Compound::matches(const GumboNode* element) const {
  if (tag != GUMBO_TAG_UNKNOWN && element->v.element.tag != tag) return false;
  for (const auto& id : ids)
    if (attribute_of(element, "id") != std::optional<std::string_view>(id)) return false;
  for (const auto& name : classes) {
    const auto value = attribute_of(element, "class");
    if (!value || !has_class_token(*value, name)) return false;
  }
  for (const auto& test : attributes) {
    const auto value = attribute_of(element, test.name);
    if (!value) return false;
    // A test without a value, such as [href], asks only that the attribute exists, even if empty.
    if (!test.value) continue;
    const bool equal = test.name == "type"
                           ? platform::equals_ignoring_ascii_case(*value, *test.value)
                           : *value == *test.value;
    if (!equal) return false;
  }
  return true;
}

bool Selector::matches(const GumboNode* element) const {
  if (!is_element(element)) return false;
  for (const auto& complex : list_) {
    if (!complex.back().matches(element)) continue;
    // The other compounds, right to left, each on some ancestor of the one
    // matched before it; the nearest ancestor that matches is always the
    // best choice for the rest.
    std::size_t wanted = complex.size() - 1;
    // One ancestor satisfies at most one compound, since each step moves to the parent. For
    // "#content .body" wanted starts at 1 and reaches 0 at the first ancestor with that id; a
    // single compound starts at 0 and skips the loop.
    for (const GumboNode* at = element->parent; wanted > 0 && at != nullptr; at = at->parent) {
      if (is_element(at) && complex[wanted - 1].matches(at)) --wanted;
    }
    if (wanted == 0) return true;
  }
  return false;
}

HtmlDocument::HtmlDocument(std::string_view html) : capped_(cap_nesting(html)) {
  const std::string_view text = capped_ ? std::string_view(*capped_) : html;
  GumboOptions options = kGumboDefaultOptions;
  // Parse errors are not read: recording them only costs time.
  options.max_errors = 0;
  output_ = gumbo_parse_with_options(&options, text.data(), text.size());
}

HtmlDocument::~HtmlDocument() {
  // The default options fit here because the parse changed only max_errors, leaving the allocator
  // functions the same.
  gumbo_destroy_output(&kGumboDefaultOptions, output_);
}

const GumboNode* HtmlDocument::first(const Selector& selector) const {
  const GumboNode* found = nullptr;
  walk(
      root(),
      [&](const GumboNode* node) {
        // walk() cannot be stopped early, so after a match this refuses the remaining nodes and
        // keeps a later match from replacing the first.
        if (found != nullptr) return false;
        if (selector.matches(node)) found = node;
        return found == nullptr;
      },
      [](const GumboNode*) {});
  return found;
}

std::vector<const GumboNode*> HtmlDocument::all(const Selector& selector) const {
  std::vector<const GumboNode*> found;
  walk(
      root(),
      [&](const GumboNode* node) {
        if (selector.matches(node)) found.push_back(node);
        // Going inside matches too lists nested ones: "div" on a div within a div gives both, the
        // outer first.
        return true;
      },
      [](const GumboNode*) {});
  return found;
}

const GumboVector* children_of(const GumboNode* node) {
  switch (node->type) {
    case GUMBO_NODE_DOCUMENT: return &node->v.document.children;
    case GUMBO_NODE_ELEMENT:
    // Gumbo keeps templates in the same union member as elements, which is also why is_element
    // accepts both.
    case GUMBO_NODE_TEMPLATE: return &node->v.element.children;
    default: return nullptr;
  }
}

bool is_element(const GumboNode* node) {
  return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

std::optional<std::string_view> attribute_of(const GumboNode* element, std::string_view name) {
  if (!is_element(element)) return std::nullopt;
  const GumboVector& attributes = element->v.element.attributes;
  for (unsigned int i = 0; i < attributes.length; ++i) {
    const auto* attribute = static_cast<const GumboAttribute*>(attributes.data[i]);
    // An attribute present without a value gives an empty view, distinct from the nullopt of a
    // missing one.
    if (attribute->name == name) return std::string_view(attribute->value);
  }
  return std::nullopt;
}

std::string_view node_text(const GumboNode* node) {
  switch (node->type) {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA: return node->v.text.text;
    default: return {};
  }
}

}  // namespace zendrik::web_content

// An HTML text parsed as browsers parse it (gumbo, an HTML5 tree builder),
// with the small part of CSS selectors the page readers use and walks that
// never recurse, so that any depth of nesting is safe.
#pragma once

#include <gumbo.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zendrik::web_content {

// A selector list of the simple forms: a type ("div", any letter case),
// "#id", ".class" (one token of the class attribute), "[attr]",
// "[attr='value']" (or double quotes; the value of "type" matches in any
// ASCII case, as browsers match it), compounds of these ("a[href]"),
// descendant combinators ("#content .body") and lists ("nav, footer").
class Selector {
 public:
  explicit Selector(std::string_view text);
  // True when the element (an element node) matches any selector of the list.
  bool matches(const GumboNode* element) const;

 private:
  struct AttributeTest {
    std::string name;
    std::optional<std::string> value;
  };
  struct Compound {
    // GUMBO_TAG_UNKNOWN when the compound names no type.
    GumboTag tag = GUMBO_TAG_UNKNOWN;
    std::vector<std::string> ids;
    std::vector<std::string> classes;
    std::vector<AttributeTest> attributes;
    bool matches(const GumboNode* element) const;
  };
  // Each complex selector: its compounds from the outermost ancestor to the
  // element itself.
  std::vector<std::vector<Compound>> list_;
};

class HtmlDocument {
 public:
  // Parses the text (UTF-8) after the nesting pass (nesting.h). The text
  // must outlive the document.
  explicit HtmlDocument(std::string_view html);
  ~HtmlDocument();
  HtmlDocument(const HtmlDocument&) = delete;
  HtmlDocument& operator=(const HtmlDocument&) = delete;

  const GumboNode* root() const { return output_->document; }
  // The first element in document order that matches; nullptr when none.
  const GumboNode* first(const Selector& selector) const;
  // Every element that matches, in document order.
  std::vector<const GumboNode*> all(const Selector& selector) const;

 private:
  // The text after the nesting pass, when the pass changed it; the nodes
  // point into the text parsed, which must outlive them.
  std::optional<std::string> capped_;
  GumboOutput* output_;
};

// The children of a document, element or template node; empty for others.
const GumboVector* children_of(const GumboNode* node);

bool is_element(const GumboNode* node);

// The value of an element's attribute (gumbo lower-cases HTML names).
std::optional<std::string_view> attribute_of(const GumboNode* element, std::string_view name);

// Visits `from` and everything inside it in document order without
// recursion: `enter(node)` for every node, answering whether to go inside
// it; `leave(node)` after the inside of every node entered and gone into.
template <class Enter, class Leave>
void walk(const GumboNode* from, Enter&& enter, Leave&& leave) {
  struct Step {
    const GumboNode* node;
    unsigned int next_child;
  };
  if (!enter(from)) return;
  std::vector<Step> path{{from, 0}};
  while (!path.empty()) {
    Step& step = path.back();
    const GumboVector* children = children_of(step.node);
    if (children != nullptr && step.next_child < children->length) {
      const auto* child = static_cast<const GumboNode*>(children->data[step.next_child++]);
      if (enter(child)) path.push_back({child, 0});
      continue;
    }
    const GumboNode* done = step.node;
    path.pop_back();
    leave(done);
  }
}

// The text of a text, white space or CDATA node; empty for others.
std::string_view node_text(const GumboNode* node);

// The text of a node: its own and its descendants' text, white space and
// CDATA nodes concatenated (comments add nothing). Nodes for which
// `skip(node)` is true are left out with everything inside them.
template <class Skip>
std::string text_content(const GumboNode* from, Skip&& skip) {
  std::string text;
  walk(
      from,
      [&](const GumboNode* node) {
        if (skip(node)) return false;
        text += node_text(node);
        return true;
      },
      [](const GumboNode*) {});
  return text;
}
inline std::string text_content(const GumboNode* from) {
  return text_content(from, [](const GumboNode*) { return false; });
}

}  // namespace zendrik::web_content

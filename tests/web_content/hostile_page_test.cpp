// Pages built to hurt the parser: deep nesting, endless tags, unclosed
// quotes, comments and scripts. Also run under AddressSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_paths.h"
#include "web_content/extract.h"
#include "web_content/html_document.h"
#include "web_content/nesting.h"

namespace zendrik::web_content {
namespace {

// Splits at whitespace through stream extraction, so runs of blanks and line breaks count as one
// gap and blank text gives an empty vector. Comparing the result checks the words and their order,
// not the spacing between them.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  // The stream needs a std::string of its own, built from the view. Braces matter here: with
  // parentheses the line would declare a function.
  std::istringstream in{std::string(text)};
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Gives each level its own word, so a lost, repeated or moved word changes the joined text. The
// expected string grows in the same loop as the page: after two levels it is "[0][1]".
TEST(HostilePage, HundredThousandNestedDivsKeepEveryWordInOrder) {
  // Words in brackets, so that no word can be found inside another.
  constexpr int kDepth = 100'000;
  std::string html = "<html><body>";
  std::string words;
  for (int i = 0; i < kDepth; ++i) {
    const std::string word = "[" + std::to_string(i) + "]";
    html += "<div>" + word;
    words += word;
  }
  for (int i = 0; i < kDepth; ++i) html += "</div>";
  html += "</body></html>";
  std::string text = extract(html, "https://s.example/").text;
  // Only the separators that the extraction puts between blocks go. The words hold neither blanks
  // nor line breaks, so nothing of them is lost.
  std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
  // The strings run to 688,890 characters, so a failure prints the first differing position
  // instead of both texts. The four-iterator std::mismatch stops at the shorter range, which keeps
  // a cut-off text within bounds.
  EXPECT_TRUE(text == words)
      << "the words differ from position "
      << std::mismatch(text.begin(), text.end(), words.begin(), words.end()).first - text.begin();
}

// Runs a counter through the walk: up on entering a node, down on leaving it, with the peak kept.
// The starting node counts as 1, so a document node with html and body below it gives 3.
std::size_t tree_depth(const HtmlDocument& document) {
  std::size_t depth = 0, deepest = 0;
  walk(
      document.root(),
      [&](const GumboNode*) {
        deepest = std::max(deepest, ++depth);
        return true;
      },
      [&](const GumboNode*) { --depth; });
  return deepest;
}

std::string copies(std::string_view unit, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += unit;
  return text;
}

// The pages never close an element. The third opens four tags per copy, 20,000 in all, and the
// fourth hides a '>' in a quoted title that must not end its tag. HtmlDocument gets the raw page,
// so the limit has to hold without a separate call to cap_nesting.
TEST(HostilePage, NestingStopsAtTheCap) {
  const std::string pages[] = {
      copies("<div>", 100'000),
      copies("<b>x", 20'000),
      copies("<table><tr><td><b>", 5'000),
      copies("<ul><li><span title='a > b'>", 5'000),
  };
  for (const auto& html : pages) {
    const HtmlDocument document(html);
    // The document node, html and body above the elements the pass keeps,
    // and the table body and row a last kept cell may bring.
    EXPECT_LE(tree_depth(document), kMaxOpenElements + 6) << html.substr(0, 40);
  }
}

// Thousands of start tags, yet few elements open at once: siblings close each other, void elements
// hold nothing, and tags inside comments, raw text or quoted attributes are not elements. Counting
// start tags alone would wrongly cut these pages.
TEST(HostilePage, ElementsThatCloseTheirSiblingsAreNotNesting) {
  const std::string pages[] = {
      copies("<p>x", 5'000),
      "<ul>" + copies("<li>x", 5'000),
      "<dl>" + copies("<dt>a<dd>b", 3'000),
      "<select>" + copies("<option>o", 5'000),
      "<table>" + copies("<tr><td>a<th>b", 3'000),
      copies("<img src=x><br><input>", 5'000),
      "<!--" + copies("<div>", 1'000) + "-->",
      "<script>" + copies("<div>", 1'000) + "</script>",
      "<textarea>" + copies("<div>", 1'000) + "</textarea>",
      copies("<a title=\"<div><div>\">x</a>", 1'000),
  };
  for (const auto& html : pages) {
    // std::nullopt means that the pass has nothing to rewrite. The depth check below then confirms
    // on the parsed tree that the page really is shallow.
    EXPECT_EQ(cap_nesting(html), std::nullopt) << html.substr(0, 40);
    EXPECT_LT(tree_depth(HtmlDocument(html)), kMaxOpenElements) << html.substr(0, 40);
  }
}

// Puts a script and a span under 600 open divs. The script's code must not turn into words, while
// the span right after it and the paragraph after all the closing tags must survive.
TEST(HostilePage, ScriptDeepInsideAddsNoText) {
  std::string html = "<body><p>before</p>";
  for (int i = 0; i < 600; ++i) html += "<div>";
  html += "<script>var hidden = 'script text';</script><span>inside</span>";
  for (int i = 0; i < 600; ++i) html += "</div>";
  html += "<p>after</p></body>";
  EXPECT_EQ(words_of(extract(html, "https://s.example/").text),
            (std::vector<std::string>{"before", "inside", "after"}));
}

// An open quote, comment or script swallows the rest of the page and adds nothing. An open
// textarea or title also runs to the end, but its content is text, so "<b>as</b>" comes out with
// its tags.
TEST(HostilePage, UnclosedConstructsEndTheText) {
  const struct {
    const char* html;
    const char* text;
  } cases[] = {
      {"<p>seen</p><a href=\"never closed>hidden</a><p>hidden too</p>", "seen"},
      {"<p>seen</p><!-- never closed <p>hidden</p>", "seen"},
      {"<p>seen</p><script>document.write('<p>hidden</p>')", "seen"},
      {"<p>seen</p><textarea>kept <b>as</b> text", "seen\n\nkept <b>as</b> text"},
      {"<p>seen</p><title>x", "seen\n\nx"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract(c.html, "https://s.example/").text, c.text);
}

TEST(HostilePage, ThreeMebibytesOfLessThanSigns) {
  // 3 << 20 is 3,145,728 signs. A '<' followed by another '<', or by the end of the page, starts
  // no tag, so each one is plain text.
  const std::string html(3 << 20, '<');
  EXPECT_EQ(extract(html, "https://s.example/").text, html);
}

// A random page nested less deep than the cap: elements of every rule the
// pass knows (closing siblings, voids, raw text), comments and quotes.
std::string random_page(std::mt19937& random, int max_depth) {
  static const char* const kTags[] = {"div", "p",  "li", "ul", "table", "tr",      "td",    "b",
                                      "dl",  "dt", "dd", "a",  "span",  "section", "option"};
  std::string html = "<!doctype html><html><body>";
  std::vector<std::string> open;
  for (int step = 0; step < 3000; ++step) {
    // Of ten equal choices, 0 to 3 open a tag, 4 and 5 close one, 6 adds the fixed markup and 7 to
    // 9 add a word. At max_depth a choice below 4 falls through to the closing branch; with
    // nothing open, 4 and 5 add a word.
    const int choice = std::uniform_int_distribution<int>(0, 9)(random);
    if (choice < 4 && static_cast<int>(open.size()) < max_depth) {
      // The upper bound 14 is the last index of kTags and must change with the table.
      const std::string tag = kTags[std::uniform_int_distribution<int>(0, 14)(random)];
      html += "<" + tag + " title='a > b' data-x=\"<i>\">";
      // Counts tags as written, including those that a later sibling closes implicitly. Whatever
      // is still open after the last step stays unclosed in the page.
      open.push_back(tag);
    } else if (choice < 6 && !open.empty()) {
      html += "</" + open.back() + ">";
      open.pop_back();
    } else if (choice == 6) {
      html += "<br><img src=x><!-- <div> --><script>if (a<b) x('</div>')</script>";
    } else {
      html += " word" + std::to_string(step) + " ";
    }
  }
  return html;
}

TEST(HostilePage, NestingPassChangesNothingBelowTheCap) {
  for (const auto& entry : std::filesystem::directory_iterator(test::fixture("web/pages"))) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_EQ(cap_nesting(text.str()), std::nullopt) << entry.path();
  }
  // The fixed seed repeats the same number sequence on each run, and one generator serves all 40
  // pages, so they differ from each other. A failing page is printed whole.
  std::mt19937 random(75);
  for (int i = 0; i < 40; ++i) {
    const std::string html = random_page(random, 500);
    EXPECT_EQ(cap_nesting(html), std::nullopt) << html;
  }
  std::string exactly_at_cap;
  for (std::size_t i = 0; i < kMaxOpenElements; ++i) exactly_at_cap += "<b>";
  EXPECT_EQ(cap_nesting(exactly_at_cap + "x"), std::nullopt);
  // One element above the cap loses its tags but keeps its text. The inline i leaves no trace,
  // while the div and p below leave a space where their tags stood, so words do not run together.
  // Script and br stay even at the cap.
  EXPECT_EQ(cap_nesting(exactly_at_cap + "<i>x</i>"), exactly_at_cap + "x");
  EXPECT_EQ(cap_nesting(exactly_at_cap + "<div title='>'>x</div>y"), exactly_at_cap + " x y");
  EXPECT_EQ(cap_nesting(exactly_at_cap + "<script><i></script><br><p>x"),
            exactly_at_cap + "<script><i></script><br> x");
}

}  // namespace
}  // namespace zendrik::web_content

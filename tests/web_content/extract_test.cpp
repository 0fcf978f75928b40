// The readable text of pages: golden texts of small fixture pages, walls
// and shells, structured data, main-content choice, links, compact and the
// one-line text of fragments.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "agent_tools/project_files.h"
#include "lib/json.h"
#include "test_paths.h"
#include "web_content/extract.h"

namespace zendrik::web_content {
namespace {

// A fixture that cannot be opened gives an empty string, which then shows up as a mismatch in the
// calling test.
std::string page(std::string_view name) {
  std::ifstream in(test::fixture("web/pages") / name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The count is of units, not bytes: 300 times a Cyrillic letter is 300 characters but 600 bytes.
std::string repeated(std::string_view unit, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += unit;
  return text;
}

}  // namespace

// gtest finds this by argument-dependent lookup, which does not see into an unnamed namespace;
// that is why the unnamed one is closed before it and opened again after.
void PrintTo(const PageLink& link, std::ostream* out) {
  *out << "{" << link.title << " -> " << link.url << "}";
}

namespace {

// Title, text and the two flags are judged separately, since a blocked page can still carry
// readable text.
struct PageCase {
  const char* fixture;
  std::string title;
  std::string text;
  std::string extraction;
  bool blocked;
  bool requires_javascript;
};

// The recaptcha article is blocked and yet keeps its full text. Of the two empty shells, the one
// with a wall is reported as blocked and not as needing JavaScript, so the wall takes precedence.
TEST(Extract, FixturePagesGiveTheirGoldenTexts) {
  const PageCase cases[] = {
      {"formatting.html", "Formatting\nsample",
       "Main heading\n\nFirst boldword and linktext, spanned.\n\nSecond paragraph\nafter break\n\n"
       "one\ntwo items\n\na1 b1\na2 b2\n\ntail",
       "body", false, false},
      {"just-a-moment.html", "Just a MOMENT...", "Checking the connection before you go on.",
       "body", true, false},
      {"recaptcha-article.html", "A long read",
       "Rivers of the north\n\nThe rivers of the north run cold and clear for most of the year, "
       "fed by snow that melts slowly through the long spring.\n\nTheir valleys hold old "
       "villages, mills and bridges that travellers have crossed for centuries.",
       "article", true, false},
      {"shell-root.html", "App", "", "body", false, true},
      {"shell-wall.html", "App", "", "body", true, false},
      {"mediawiki.html", "Moss - Wiki",
       "Biology\n\nMosses are small, non-vascular plants that grow in damp places.", "article",
       false, false},
      {"noise.html", "Noise", "Kept text.\n\nMore shown because the value differs kept.", "body",
       false, false},
  };
  for (const auto& c : cases) {
    const ExtractedPage extracted = extract(page(c.fixture), "https://site.example/page");
    EXPECT_EQ(extracted.title, c.title) << c.fixture;
    EXPECT_EQ(extracted.text, c.text) << c.fixture;
    EXPECT_EQ(extracted.extraction, c.extraction) << c.fixture;
    EXPECT_EQ(extracted.blocked, c.blocked) << c.fixture;
    EXPECT_EQ(extracted.requires_javascript, c.requires_javascript) << c.fixture;
  }
}

// Titles are compared without case and surrounding blanks, but "Just a moment..." with a further
// word is no wall. The other marks are sought in the raw markup, even in a script's address, which
// is no part of the readable text.
TEST(Extract, WallsAreSeenInTheRawTextAndTheTitle) {
  const struct {
    const char* html;
    bool blocked;
  } cases[] = {
      {"<title>Verify you are human</title><p>x</p>", true},
      {"<title> checking your BROWSER </title>", true},
      {"<title>Just a moment... please</title>", false},
      {"<p>see <script src=\"/cdn-cgi/challenge-platform/h/b\"></script></p>", true},
      {"<div id=\"b_captcha\"></div>", true},
      {"<div class=\"anomaly-modal__body\"></div>", false},
      {"<div class=\"x cf-turnstile\"></div>", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(extract(c.html, "https://site.example/").blocked, c.blocked) << c.html;
}

// Visible text and structured body use different letters, so the result shows its source. The type
// in mixed case must still be recognised, and the second, broken script must not spoil the first.
std::string with_structured_data(std::size_t visible_chars, std::size_t body_chars) {
  const std::string body = repeated("ж", body_chars);
  return "<html><head><script type=\"Application/LD+JSON\">{\"@type\":\"NewsArticle\","
         "\"articleBody\":\"" +
         body +
         "\"}</script><script type=\"application/ld+json\">{not json</script></head><body><p>" +
         repeated("ы", visible_chars) + "</p></body></html>";
}

// Both limits count characters, though these letters take two bytes. The visible text must be
// under 180 characters, and the structured body must be more than 40 longer: against 150, 190 is
// too short and 191 is enough.
TEST(Extract, StructuredDataReplacesOnlyAShortPage) {
  const struct {
    std::size_t visible;
    std::size_t body;
    const char* extraction;
  } cases[] = {
      {150, 2000, "structured_data"},
      {179, 2000, "structured_data"},
      {180, 2000, "body"},
      {150, 190, "body"},  // exactly 40 characters more
      {150, 191, "structured_data"},
  };
  for (const auto& c : cases) {
    const ExtractedPage extracted =
        extract(with_structured_data(c.visible, c.body), "https://site.example/");
    EXPECT_EQ(extracted.extraction, c.extraction) << c.visible << " " << c.body;
    // Checks the text along with the label, so a result named after one source cannot carry the
    // other's text.
    EXPECT_EQ(extracted.text, std::string(c.extraction) == "body" ? repeated("ы", c.visible)
                                                                  : repeated("ж", c.body));
  }
}

TEST(Extract, StructuredBodyIsSoughtTwelveLevelsDeep) {
  // Wraps the object with the body in the given number of outer objects: nested(1) is
  // {"a":{"articleBody":"found"}}.
  const auto nested = [](int levels) {
    std::string json = "{\"articleBody\":\"found\"}";
    for (int i = 0; i < levels; ++i) json = "{\"a\":" + json + "}";
    return *parse_json(json);
  };
  EXPECT_EQ(structured_body(nested(12)), "found");
  EXPECT_EQ(structured_body(nested(13)), std::nullopt);
  // Longest wins; on equal length the later key in sorted order, whatever
  // the order in the text.
  EXPECT_EQ(structured_body(*parse_json(
                R"({"z":{"articleBody":"bbb"},"a":[{"articleBody":"aaa"},{"articleBody":"cc"}]})")),
            "bbb");
  // In an array the order is that of the elements, so the later of two equal lengths wins.
  EXPECT_EQ(structured_body(*parse_json(R"([{"articleBody":"xx"},{"articleBody":"yy"}])")), "yy");
  // A number is passed over, but an empty string is still a body that was found, unlike the
  // nullopt below.
  EXPECT_EQ(structured_body(*parse_json(R"({"articleBody":7,"b":{"articleBody":""}})")), "");
  EXPECT_EQ(structured_body(*parse_json(R"({"headline":"no body"})")), std::nullopt);
}

// Surrounding blanks do not count: with its three blanks the first article holds 22 bytes, yet
// only 19 of text, and the body is used instead.
TEST(Extract, ArticleNeedsTwentyBytesOfText) {
  const std::string around = "<p>Outside text of the page.</p>";
  const ExtractedPage short_article =
      extract(around + "<article>  " + repeated("a", 19) + " </article>", "https://s.example/");
  EXPECT_EQ(short_article.extraction, "body");
  const ExtractedPage long_article =
      extract(around + "<article>  " + repeated("a", 20) + " </article>", "https://s.example/");
  EXPECT_EQ(long_article.extraction, "article");
  EXPECT_EQ(long_article.text, repeated("a", 20));
  // The longest candidate wins, the later one on equal length.
  const ExtractedPage longest =
      extract("<main>" + repeated("m", 30) + "</main><div role=\"main\">" + repeated("r", 30) +
                  "</div><section itemprop=\"articleBody\">" + repeated("s", 25) + "</section>",
              "https://s.example/");
  // Length goes before position: the section comes last but has only 25 letters, so the later of
  // the two with 30 is taken.
  EXPECT_EQ(longest.text, repeated("r", 30));
}

// The wiki container goes before an article, even a longer one, and needs no twenty bytes:
// "output" has six. Its inner output part is used if it has text, else the container as a whole.
// When nothing readable is left in the container, the article is next, and a hidden article does
// not count at all.
TEST(Extract, MainContentIsTheFirstRuleThatApplies) {
  const std::string article = "<article>" + repeated("a", 25) + "</article>";
  const struct {
    std::string html;
    std::string text;
    std::string extraction;
  } cases[] = {
      {"<div id=\"mw-content-text\">wiki <div class=\"mw-parser-output\">output</div></div>" +
           article,
       "output", "article"},
      {"<div id=\"mw-content-text\">wiki <div class=\"mw-parser-output\"> </div></div>" + article,
       "wiki", "article"},
      {"<div id=\"mw-content-text\"><p class=\"mw-editsection\">edit</p></div>" + article,
       repeated("a", 25), "article"},
      {"<p>intro</p><div hidden>" + article + "</div>", "intro", "body"},
  };
  for (const auto& c : cases) {
    const ExtractedPage extracted = extract(c.html, "https://s.example/");
    EXPECT_EQ(extracted.text, c.text) << c.html;
    EXPECT_EQ(extracted.extraction, c.extraction) << c.html;
  }
}

// Addresses come out absolute, resolved against the page's own address, and keep their query; a
// title keeps the line break inside its anchor.
TEST(Extract, LinksOfTheMainContent) {
  const ExtractedPage extracted = extract(page("links.html"), "https://example.org/articles/one");
  const std::vector<PageLink> expected{{"guide", "https://example.org/guide"},
                                       {"the\nreport", "https://example.org/report?utm=1"}};
  EXPECT_EQ(extracted.links, expected);

  const ExtractedPage wiki = extract(page("mediawiki.html"), "https://wiki.example/wiki/Moss");
  const std::vector<PageLink> wiki_links{{"plants", "https://wiki.example/wiki/Plant"},
                                         {"damp", "https://wiki.example/wiki/Habitat"}};
  EXPECT_EQ(wiki.links, wiki_links);

  // Forty links at most; skipped anchors do not count.
  std::string many = "<body><a href=\"#skip\">s</a>";
  // One anchor more than the limit. If the skipped one counted, the last link kept would be /p39,
  // not /p40.
  for (int i = 1; i <= 41; ++i)
    many += "<a href=\"/p" + std::to_string(i) + "\">" + std::to_string(i) + "</a>";
  const ExtractedPage forty = extract(many, "https://example.org/");
  // Stops here on a wrong count, because back() below needs a link to read.
  ASSERT_EQ(forty.links.size(), 40u);
  EXPECT_EQ(forty.links.back().url, "https://example.org/p40");

  // Titles are cut to 300 characters; an empty title is kept.
  const ExtractedPage titled =
      extract("<a href=\"/long\">" + repeated("я", 301) + "</a><a href=\"/empty\"> </a>",
              "https://example.org/");
  ASSERT_EQ(titled.links.size(), 2u);
  // The cut counts characters: 300 of these letters are 600 bytes, so a cut by bytes would leave
  // half of them.
  EXPECT_EQ(titled.links[0].title, repeated("я", 300));
  EXPECT_EQ(titled.links[1].title, "");
}

TEST(Extract, CompactNormalisesWhiteSpace) {
  // A run of empty lines shrinks to one, and a line of blanks counts as empty. "\r\n" is a line
  // break, but a lone "\r" is a blank, so "a\r\nb\rc" becomes two lines. The no-break and
  // ideographic spaces count as blanks too.
  const struct {
    const char* text;
    const char* compacted;
  } cases[] = {
      {"", ""},
      {" \t\r\n \n\u3000", ""},
      {"\n\n  first   line \r\n\r\n\r\n\n second\u00A0\u00A0line\n\n", "first line\n\nsecond line"},
      {"a\r\nb\rc", "a\nb c"},
      {"one\n \ntwo\nthree", "one\n\ntwo\nthree"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compact(c.text), c.compacted) << c.text;
    // Compacting a compacted text must change nothing, so callers may apply it twice.
    EXPECT_EQ(compact(c.compacted), c.compacted) << c.text;
  }
}

// Breaks between blocks become two blanks here instead of line breaks, and input without tags
// still has its references decoded.
TEST(Extract, InnerTextIsOneLine) {
  EXPECT_EQ(inner_text("<p>First paragraph.</p><p>Second <b>one</b>.</p><ul><li>x</li></ul>"),
            "First paragraph.  Second one.  x");
  EXPECT_EQ(inner_text("Plain &amp; simple"), "Plain & simple");
  EXPECT_EQ(inner_text(""), "");
}

// A sequence cut off at the end counts as one character: "ab" with E2 82 is four bytes but three
// characters, so a limit of 3 keeps it whole and a limit of 2 drops both stray bytes together.
TEST(Extract, CharacterCutCountsCharacters) {
  const std::string five = "абвгд";
  const auto max = [](std::string_view text, std::size_t chars) {
    return agent_tools::truncate_chars(text, chars);
  };
  EXPECT_EQ(max(five, 5), five);
  EXPECT_EQ(max(five + "е", 5), five);
  EXPECT_EQ(max("ab\xE2\x82", 3), "ab\xE2\x82");
  EXPECT_EQ(max("ab\xE2\x82", 2), "ab");
}

}  // namespace
}  // namespace zendrik::web_content

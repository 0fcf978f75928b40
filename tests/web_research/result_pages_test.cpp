// Reading DuckDuckGo, Bing and Bing Images result pages into result items.
#include "web_research/result_pages.h"

#include "lib/json.h"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include <functional>
#include <string>
#include <vector>

namespace zendrik::web_research {
namespace {

// The items as one JSON line each, or the error text.
std::vector<std::string> lines(const std::expected<ResultItems, std::string>& read) {
  // A failure becomes a single line, so one vector comparison covers both outcomes. An empty
  // vector therefore means the page was read and held no results, which is not the same as an
  // error.
  if (!read) return {"error: " + read.error()};
  std::vector<std::string> out;
  // Boost.JSON writes keys in the order they were inserted, so the expected strings also fix the
  // order in which the readers fill an item.
  for (const auto& item : *read) out.push_back(boost::json::serialize(item));
  return out;
}

// The arguments go into the markup unescaped, which lets a case pass tags such as <b> in a title
// or a raw "&" in a link. The snippet is a link too, and its own address "x" must not be taken for
// the result's.
std::string ddg_html_result(std::string_view href, std::string_view title,
                            std::string_view snippet) {
  return "<div class=\"result results_links web-result\"><div class=\"links_main\">"
         "<h2 class=\"result__title\"><a class=\"result__a\" href=\"" +
         std::string(href) + "\">" + std::string(title) +
         "</a></h2><a class=\"result__snippet\" href=\"x\">" + std::string(snippet) +
         "</a></div></div>";
}

TEST(DuckDuckGoResults, ReadsBothLayouts) {
  struct Case {
    const char* name;
    std::string page;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {"html layout: unwrapped link, collapsed title and snippet",
       ddg_html_result("//duckduckgo.com/l/?uddg=https%3A%2F%2Fexample.org%2Fa&rut=1",
                       "  Example\n  <b>page</b> ", "The <b>first</b>\n result"),
       {R"({"snippet":"The first result","title":"Example page","url":"https://example.org/a"})"}},
      {"html layout: snippet in the next sibling when the result has no snippet element",
       "<div><h2><a class=result__a href=\"https://example.org/b\">B</a></h2>"
       "<div>next to it</div></div>",
       {R"({"snippet":"next to it","title":"B","url":"https://example.org/b"})"}},
      {"html layout: the search stops at the result",
       "<div class=result><h2><a class=result__a href=\"https://example.org/c\">C</a></h2></div>"
       "<div class=result__snippet>other result's</div>",
       {R"({"snippet":"","title":"C","url":"https://example.org/c"})"}},
      {"lite layout: snippet from the next row",
       "<table><tr><td><a class=\"result-link\" href=\"https://example.org/d\">D page</a></td></tr>"
       "<tr><td class=\"result-snippet\"> lite\n snippet </td></tr></table>",
       {R"({"snippet":"lite snippet","title":"D page","url":"https://example.org/d"})"}},
      {"ads, links without address or title, and other schemes are skipped",
       ddg_html_result("https://duckduckgo.com/y.js?ad_domain=shop.example", "Ad", "buy") +
           ddg_html_result("//duckduckgo.com/l/?uddg=javascript%3Aalert(1)", "Script", "") +
           ddg_html_result("mailto:a@example.org", "Mail", "") +
           ddg_html_result("https://example.org/blank", " \n ", "") +
           "<a class=result__a>no href</a>" + ddg_html_result("https://example.org/e", "E", "kept"),
       {R"({"snippet":"kept","title":"E","url":"https://example.org/e"})"}},
      {"\"No more results\" is a genuine empty page",
       "<div class=result--more>No more results.</div>",
       {}},
      {"a no-results block is a genuine empty page", "<div class=no-results>Nothing</div>", {}},
      {"an ad-only page is a reading failure",
       ddg_html_result("https://duckduckgo.com/y.js?ad=1", "Ad", "buy"),
       {"error: не удалось прочитать выдачу DuckDuckGo"}},
      {"an access check",
       "<script src=\"/anomaly.js\"></script>",
       {"error: DuckDuckGo запросил проверку доступа"}},
  };
  // EXPECT, unlike ASSERT, lets the remaining cases run after one fails, and the trace names the
  // case that did.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lines(ddg_results(c.page)), c.items);
  }
}

// In the tracking link the coded address follows "a1" in the "u" parameter and ends at the next
// "&". It is 26 bytes long, which would call for one "=" of padding that the link leaves out, so
// the decoder has to accept unpadded input.
TEST(BingResults, ReadsLinksTitlesAndFirstParagraphs) {
  // "https://example.org/via-ck" base64-coded, as Bing's tracking links carry it.
  const std::string tracked = "/ck/a?!&&p=abc&u=a1aHR0cHM6Ly9leGFtcGxlLm9yZy92aWEtY2s&ntb=1";
  struct Case {
    const char* name;
    std::string page;
    std::string origin;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {"absolute link, caption paragraph",
       "<li class=b_algo><h2><a href=\"https://example.org/a\">A\n title</a></h2>"
       "<div class=b_caption><p>First <b>para</b></p><p>second</p></div></li>",
       std::string(kDefaultBingOrigin),
       {R"({"snippet":"First para","title":"A title","url":"https://example.org/a"})"}},
      {"a tracking link is unwrapped",
       "<li class=b_algo><h2><a href=\"https://www.bing.com" + tracked + "\">T</a></h2></li>",
       std::string(kDefaultBingOrigin),
       {R"({"snippet":"","title":"T","url":"https://example.org/via-ck"})"}},
      {"a site-relative tracking link gets the Bing origin first",
       "<li class=b_algo><h2><a href=\"" + tracked + "\">T</a></h2></li>",
       std::string(kDefaultBingOrigin),
       {R"({"snippet":"","title":"T","url":"https://example.org/via-ck"})"}},
      {"a site-relative link gets the configured origin",
       "<li class=b_algo><h2><a href=\"/videos/x\">V</a></h2><p>first p</p></li>",
       "http://bing.test:8080",
       {R"({"snippet":"first p","title":"V","url":"http://bing.test:8080/videos/x"})"}},
      {"results without a linked heading, a title or an http link are skipped",
       "<li class=b_algo><a href=\"https://example.org/x\">no heading</a></li>"
       "<li class=b_algo><h2><a href=\"https://example.org/y\"> </a></h2></li>"
       "<li class=b_algo><h2><a href=\"ftp://example.org/z\">ftp</a></h2></li>"
       "<li class=b_algo><h2><a href=\"https://example.org/k\">Kept</a></h2></li>",
       std::string(kDefaultBingOrigin),
       {R"({"snippet":"","title":"Kept","url":"https://example.org/k"})"}},
      {"a no-results page", "<li class=b_no>No results</li>", std::string(kDefaultBingOrigin), {}},
      {"an unknown layout",
       "<div>nothing here</div>",
       std::string(kDefaultBingOrigin),
       {"error: не удалось прочитать выдачу Bing"}},
      {"an access check",
       "<div id=b_captcha></div>",
       std::string(kDefaultBingOrigin),
       {"error: Bing запросил проверку доступа"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lines(bing_results(c.page, c.origin)), c.items);
  }
}

// Builds one image tile: the metadata is JSON held in the "m" attribute, and the size is in the
// label of a separate span. The class can be changed so that a case can make a tile that only
// resembles a real one.
std::string tile(std::string_view metadata, std::string_view label,
                 std::string_view classes = "iusc") {
  std::string attribute;
  // The attribute is in double quotes, so each quote in the JSON is written as an entity;
  // otherwise the first one would end the attribute. The reader must decode {&quot;t&quot; back to
  // {"t" before parsing. Other characters pass through unchanged.
  for (const char c : metadata) attribute += c == '"' ? std::string("&quot;") : std::string(1, c);
  return "<li><div class=\"imgpt\"><a class=\"" + std::string(classes) + "\" m=\"" + attribute +
         "\" href=\"/images/x\"></a><div class=\"img_info\"><span aria-label=\"" +
         std::string(label) + "\"></span></div></div></li>";
}

TEST(BingImageResults, ReadsTilesPieceByPiece) {
  // Shared by most cases. The hand-written tiles put it in a single-quoted attribute with its
  // quotes left as they are, so both ways of writing the metadata are covered.
  const std::string good =
      R"({"murl":"https://img.example/cat.jpg","purl":"https://example.org/cats","t":"Cat","desc":"A cat","turl":"https://tse.example/th?id=1"})";
  struct Case {
    const char* name;
    std::string page;
    std::vector<std::string> items;
  };
  // The label gives width first and height second: "1920 × 1080" is width 1920 and height 1080,
  // although "height" comes first in the output. The sign between them may be "×" or "x", with or
  // without blanks. For "0x5" both sides are left out, not just the zero one. A missing title or
  // description becomes an empty string, while a thumbnail with an unusable address loses its key
  // altogether. Picture and page addresses are both required, so a tile lacking either is skipped.
  const Case cases[] = {
      {"a full tile with its size",
       tile(good, "1920 × 1080"),
       {R"({"height":1080,"image":"https://img.example/cat.jpg","snippet":"A cat","thumbnail":"https://tse.example/th?id=1","title":"Cat","url":"https://example.org/cats","width":1920})"}},
      {"a plus sign and an x, around blanks",
       tile(good, "+1920x +1080"),
       {R"({"height":1080,"image":"https://img.example/cat.jpg","snippet":"A cat","thumbnail":"https://tse.example/th?id=1","title":"Cat","url":"https://example.org/cats","width":1920})"}},
      {"a zero side gives no size; a bad thumbnail is left out",
       tile(
           R"({"murl":"https://img.example/a.png","purl":"https://example.org/a","turl":"data:x"})",
           "0x5"),
       {R"({"image":"https://img.example/a.png","snippet":"","title":"","url":"https://example.org/a"})"}},
      {"a later label that fits is taken",
       "<li><a class=\"x iusc y\" m='" + good +
           "'></a><span aria-label=\"Cat\"></span><span aria-label=\"2x3\"></span></li>",
       {R"({"height":3,"image":"https://img.example/cat.jpg","snippet":"A cat","thumbnail":"https://tse.example/th?id=1","title":"Cat","url":"https://example.org/cats","width":2})"}},
      {"a tile with bad JSON is passed over for the next iusc tag in its piece",
       "<li><a class=iusc m=\"{broken\"></a><a class=iusc m='" + good +
           "'></a><span aria-label=\"4 x 5\"></span></li>",
       {R"({"height":5,"image":"https://img.example/cat.jpg","snippet":"A cat","thumbnail":"https://tse.example/th?id=1","title":"Cat","url":"https://example.org/cats","width":4})"}},
      {"an ftp picture, a missing page and a class that only contains the word are skipped",
       tile(R"({"murl":"ftp://img.example/a.png","purl":"https://example.org/a"})", "1x1") +
           tile(R"({"murl":"https://img.example/a.png"})", "1x1") + tile(good, "1x1", "iuscx") +
           "<div class=b_no></div>",
       {}},
      {"duplicates are both read (the search keeps the first)",
       tile(good, "1x2") + tile(good, "1x2"),
       {R"({"height":2,"image":"https://img.example/cat.jpg","snippet":"A cat","thumbnail":"https://tse.example/th?id=1","title":"Cat","url":"https://example.org/cats","width":1})",
        R"({"height":2,"image":"https://img.example/cat.jpg","snippet":"A cat","thumbnail":"https://tse.example/th?id=1","title":"Cat","url":"https://example.org/cats","width":1})"}},
      {"a no-results page", "<div id=no_results></div>", {}},
      {"an unknown layout", "<li>nothing</li>", {"error: не удалось прочитать выдачу Bing Images"}},
      {"an access check",
       "<div class=b_captcha></div>",
       {"error: Bing Images запросил проверку доступа"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lines(bing_image_results(c.page)), c.items);
  }
}

// The limit counts the items kept, not the results looked at. If skipped results used it up, the
// 30 at the front would leave room for only 50 good ones and the last would be number 49.
TEST(ResultPages, KeepAtMostEightyItemsReadingPastSkippedOnes) {
  struct Case {
    const char* name;
    std::function<std::string(int)> result;
    std::string skipped;
    // Each reader is wrapped in a lambda to fit this one signature. bing_results takes an origin
    // as well, and its default argument would be lost if the function were stored here directly.
    std::function<std::expected<ResultItems, std::string>(const std::string&)> read;
  };
  // An advertising link, which the DuckDuckGo reader passes over.
  const std::string ad = ddg_html_result("https://duckduckgo.com/y.js?ad=1", "Ad", "");
  const Case cases[] = {
      {"DuckDuckGo",
       [](int i) { return ddg_html_result("https://example.org/" + std::to_string(i), "R", ""); },
       ad, [](const std::string& page) { return ddg_results(page); }},
      {"Bing",
       [](int i) {
         return "<li class=b_algo><h2><a href=\"https://example.org/" + std::to_string(i) +
                "\">R</a></h2></li>";
       },
       "<li class=b_algo><h2><a href=\"ftp://x\">ad</a></h2></li>",
       [](const std::string& page) { return bing_results(page); }},
      {"Bing Images",
       [](int i) {
         // The number goes into the picture address while the page address stays the same for
         // every tile, so tiles that share a page must still count as separate items.
         return tile(R"({"murl":"https://img.example/)" + std::to_string(i) +
                         R"(.jpg","purl":"https://example.org/"})",
                     "1x1");
       },
       tile(R"({"murl":"ftp://x/a.jpg","purl":"https://example.org/"})", "1x1"),
       [](const std::string& page) { return bing_image_results(page); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 30 skipped results first, then 100 good ones: the first 80 good ones are kept.
    std::string page;
    // The skipped results come first so that the reader meets them before it has kept anything.
    for (int i = 0; i < 30; ++i) page += c.skipped;
    for (int i = 0; i < 100; ++i) page += c.result(i);
    const auto read = c.read(page);
    ASSERT_TRUE(read) << read.error();
    // ASSERT stops the test here on a wrong count, so back() below is not called on an empty list.
    ASSERT_EQ(read->size(), kMaxResultsPerPage);
    const auto last = boost::json::serialize(read->back());
    // Good results are numbered from 0, so the 80th is number 79. Among 0 to 99 only that one
    // contains "/79", in its link for the two text searches and in its picture address for the
    // image search.
    EXPECT_NE(last.find("/79"), std::string::npos) << last;
  }
}

}  // namespace
}  // namespace zendrik::web_research

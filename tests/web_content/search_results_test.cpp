// Result lists filtered by a query's operators.
#include "web_content/query.h"

#include "lib/json.h"

#include "web_content/parsed_query.h"

#include <gtest/gtest.h>

namespace zendrik::web_content {
namespace {

// Runs hand-written result lists through the filters of a parsed query and checks which entries
// survive. Each test parses its query text, turns a JSON literal into an array with this helper,
// and passes both to one filter. Survivors are compared as serialized JSON where whole entries
// matter, otherwise by count and image address. Malformed JSON in a literal makes value() throw,
// which fails the test.
boost::json::array results(std::string_view json) {
  return parse_json(json).value().as_array();
}

TEST(ResultLists, EngineResultsKeepAllowedUniqueUrlsUpToTheLimit) {
  const SearchQuery query = parsed_query("guide site:example.com ext:pdf -draft");
  // Dropped in turn are the repeated address, the foreign host, the html file, the title with
  // "Draft" (so case is ignored), and the entries without a text url. The subdomain passes, and
  // its null title and array snippet come back unchanged.
  const auto list = results(R"([
    {"url": "https://example.com/a.pdf", "title": "A", "snippet": "one"},
    {"url": "https://example.com/a.pdf", "title": "A again"},
    {"url": "https://other.org/b.pdf", "title": "B"},
    {"url": "https://example.com/c.html", "title": "C"},
    {"url": "https://example.com/d.pdf", "title": "Draft D"},
    {"url": 5, "title": "no url"},
    {"title": "missing url"},
    "not an object",
    {"url": "https://docs.example.com/e.pdf", "title": null, "snippet": ["x"]},
    {"url": "https://example.com/f.pdf"}
  ])");
  EXPECT_EQ(to_json(query.allowed_results(list, 10)),
            R"([{"url":"https://example.com/a.pdf","title":"A","snippet":"one"},)"
            R"({"url":"https://docs.example.com/e.pdf","title":null,"snippet":["x"]},)"
            R"({"url":"https://example.com/f.pdf"}])");
  // The limit counts kept entries: the first two inputs share one address, so cutting the input
  // first would leave one.
  EXPECT_EQ(query.allowed_results(list, 2).size(), 2u);
  EXPECT_TRUE(query.allowed_results(list, 0).empty());
}

TEST(ResultLists, BrowserResultsKeepTheRelevantOnes) {
  const SearchQuery query = parsed_query("rust async runtime tokio");
  // Both kept entries contain two of the four query words, the second taking "rust" from its url;
  // the dropped ones contain one or none.
  const auto list = results(R"([
    {"url": "https://x.org/", "title": "Rust and tokio"},
    {"url": "https://x.org/rust", "title": "Runtime"},
    {"url": "https://x.org/", "title": "Rust only"},
    {"url": "https://x.org/", "snippet": "nothing"}
  ])");
  EXPECT_EQ(to_json(query.relevant_results(list)),
            R"([{"url":"https://x.org/","title":"Rust and tokio"},)"
            R"({"url":"https://x.org/rust","title":"Runtime"}])");
}

TEST(ResultLists, ImageResultsOfExactlyTheSizeWithTheImageFileType) {
  const SearchQuery query = parsed_query("cats imagesize:800x600 filetype:png");
  // Uniqueness goes by image, not page: the second entry repeats 1.png from another page and is
  // dropped, while 7.png shares its page with 1.png and stays. A width of 800.0 or "800" does not
  // count as 800.
  const auto list = results(R"([
    {"url": "https://a.org/p", "image": "https://cdn.org/1.png", "width": 800, "height": 600},
    {"url": "https://b.org/p", "image": "https://cdn.org/1.png", "width": 800, "height": 600},
    {"url": "https://a.org/p", "image": "https://cdn.org/2.png", "width": 800, "height": 601},
    {"url": "https://a.org/p", "image": "https://cdn.org/3.png", "width": 800.0, "height": 600},
    {"url": "https://a.org/p", "image": "https://cdn.org/4.png", "width": "800", "height": 600},
    {"url": "https://a.org/p", "image": "https://cdn.org/5.jpg", "width": 800, "height": 600},
    {"url": "https://a.org/x.png", "image": "https://cdn.org/6.jpg", "width": 800, "height": 600},
    {"url": "https://a.org/p", "image": "https://cdn.org/7.png", "width": 800, "height": 600}
  ])");
  const auto kept = query.sized_image_results(list, 10);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].at("image"), "https://cdn.org/1.png");
  EXPECT_EQ(kept[1].at("image"), "https://cdn.org/7.png");
  EXPECT_EQ(query.sized_image_results(list, 1).size(), 1u);
}

}  // namespace
}  // namespace zendrik::web_content

// Discovery: the seeds of the query's sites, and what one fetched page leads
// to — feed items, links to files and announced feeds, in that order.
#include "web_content/parsed_query.h"
#include "web_research/candidates.h"
#include "web_research/verification.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace zendrik::web_research::verification {
namespace {

using web_content::parsed_query;

std::vector<std::string> discovered(std::string_view query, std::string body,
                                    std::string url = "https://news.example/index.html") {
  return urls_of(
      discovery(parsed_query(query), document(std::move(url), "text/html", std::move(body))));
}

TEST(SiteSeeds, AreTheStartPagesOfTheFirstTwoSites) {
  EXPECT_EQ(site_seeds(parsed_query("rockets site:news.example/blog/2024")),
            (std::vector<boost::json::value>{
                boost::json::object{{"url", "https://news.example/blog/2024/"},
                                    {"title", "Site feed discovery"},
                                    {"feedDiscovery", true}}}));
  EXPECT_EQ(urls_of(site_seeds(parsed_query("site:a.example site:b.example site:c.example"))),
            (std::vector<std::string>{"https://a.example/", "https://b.example/"}));
  EXPECT_TRUE(site_seeds(parsed_query("rockets filetype:pdf")).empty());
}

TEST(Discovery, TakesFeedItemsOnlyWhenADateRangeOrASiteIsAsked) {
  const std::string feed =
      "<rss><channel><item><title>Rocket launch</title><link>/posts/1</link>"
      "<pubDate>2024-03-05</pubDate></item></channel></rss>";
  struct Case {
    const char* query;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"rocket site:news.example", {"https://news.example/posts/1"}},
      {"rocket after:2024-03-04 before:2024-03-06", {"https://news.example/posts/1"}},
      {"rocket after:2024-03-05", {}},  // the bounds are strict
      {"rocket before:2024-03-05", {}},
      {"turbine site:news.example", {}},  // not relevant to the query
      {"rocket filetype:html", {}},       // neither a date range nor a site
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(discovered(c.query, feed), c.expected);
  }
}

TEST(Discovery, ReadsTheFirstEightyItemsOfAFeedRssBeforeAtom) {
  std::string body =
      "<feed><entry><link href=\"/atom\"/><updated>2024-06-01</updated></entry></feed><rss>";
  // 120 items; the first 40 lie before the range, so only items 41 to 80
  // are left of the 80 read.
  for (int i = 1; i <= 120; ++i) {
    body += fmt::format("<item><link>/item/{}</link><pubDate>2024-{:02}-10</pubDate></item>", i,
                        i <= 40 ? 1 : 5);
  }
  body += "</rss>";
  std::vector<std::string> expected;
  for (int i = 41; i <= 80; ++i) expected.push_back(fmt::format("https://news.example/item/{}", i));
  EXPECT_EQ(discovered("news after:2024-02-01", body), expected);
}

TEST(Discovery, TakesFileLinksByTypeByDownloadAndByLabel) {
  const std::string page =
      "<p><a href=\"/files/report.PDF\">Annual report</a>"
      "<a href=\"/get?id=7&amp;mode=Download\">Get it</a>"
      "<a href=\"/doc/7\">  Report <b>(pdf</b>, 2 MB)</a>"
      "<a href=\"/about\">About us</a>"
      "<a href=\"mailto:x@news.example\">download.pdf</a>"
      "<a href=\"/no-end.pdf\"";
  const auto found = discovery(parsed_query("report filetype:pdf"),
                               document("https://news.example/", "text/html", page));
  EXPECT_EQ(found, (std::vector<boost::json::value>{
                       boost::json::object{{"url", "https://news.example/files/report.PDF"},
                                           {"title", "Annual report"},
                                           {"discoveredFrom", "https://news.example/"}},
                       boost::json::object{{"url", "https://news.example/get?id=7&mode=Download"},
                                           {"title", "Get it"},
                                           {"discoveredFrom", "https://news.example/"}},
                       boost::json::object{{"url", "https://news.example/doc/7"},
                                           {"title", "Report (pdf, 2 MB)"},
                                           {"discoveredFrom", "https://news.example/"}}}));
}

TEST(Discovery, ReadsOnlyTheFirstFiveHundredLinkPieces) {
  for (const int before : {499, 500}) {
    SCOPED_TRACE(before);
    std::string page;
    for (int i = 0; i < before; ++i) page += "<abbr>x</abbr> ";
    page += "<a href=\"/late.pdf\">late</a>";
    EXPECT_EQ(discovered("filetype:pdf", page).size(), before < 500 ? 1U : 0U);
  }
}

TEST(Discovery, CutsALinkLabelAtThreeHundredCharacters) {
  const std::string label = repeated("д", 301);
  const auto found = discovery(
      parsed_query("filetype:pdf"),
      document("https://news.example/", "text/html", "<a href=\"/a.pdf\">" + label + "</a>"));
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0].at("title").as_string(), repeated("д", 300));
}

TEST(Discovery, TakesFeedLinksOfExactlyTheFeedTypes) {
  const std::string page =
      "<head><link rel=\"alternate\" type=\"application/rss+xml\" href=\"/rss.xml\">"
      "<link rel=\"alternate\" type=\"application/atom+xml\" href=\"https://other.example/atom\"/>"
      "<LINK rel=\"alternate\" type=\"application/rss+xml\" href=\"/capitals.xml\">"
      "<link rel=\"alternate\" type=\"Application/RSS+XML\" href=\"/case.xml\">"
      "<link rel=\"stylesheet\" type=\"text/css\" href=\"/style.css\">"
      "<link type=\"application/rss+xml\" href=\"javascript:void(0)\">"
      "<link\ttype=\"application/rss+xml\" href=\"/tab.xml\">"
      "<link rel=\"icon\" <link type=\"application/rss+xml\" href=\"/inner.xml\"></head>"
      "<link type=\"application/rss+xml\" href=\"/never-closed.xml\"";
  const auto found = discovery(parsed_query("site:news.example"),
                               document("https://news.example/", "text/html", page));
  EXPECT_EQ(
      found,
      (std::vector<boost::json::value>{
          boost::json::object{
              {"url", "https://news.example/rss.xml"}, {"title", "Feed"}, {"feedDiscovery", true}},
          boost::json::object{
              {"url", "https://other.example/atom"}, {"title", "Feed"}, {"feedDiscovery", true}},
          boost::json::object{{"url", "https://news.example/inner.xml"},
                              {"title", "Feed"},
                              {"feedDiscovery", true}}}));
  EXPECT_TRUE(discovered("filetype:html", page).empty())
      << "feed links need a site or a date range";
}

TEST(Discovery, AnswersFeedItemsThenFileLinksThenFeedLinks) {
  const std::string page =
      "<link type=\"application/atom+xml\" href=\"/feed\">"
      "<a href=\"/paper.pdf\">paper</a>"
      "<rss><item><link>/post</link><pubDate>2024-03-05</pubDate></item></rss>";
  EXPECT_EQ(discovered("site:news.example filetype:pdf", page),
            (std::vector<std::string>{"https://news.example/post", "https://news.example/paper.pdf",
                                      "https://news.example/feed"}));
  EXPECT_TRUE(discovered("site:news.example filetype:pdf", page, "not a url").empty());
}

}  // namespace
}  // namespace zendrik::web_research::verification

// verify end to end: the real reader and an injected guard against the
// public-sites stand-in, with KOI8-R and windows-1251 pages among the
// sources. What is answered, with which dates, and what was fetched.
#include "web_research/public_sites.h"
#include "web_research/verification.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zendrik::web_research::verification {
namespace {

class VerifySitesTest : public ::testing::Test {
 protected:
  // The real reader. Site seeds are "https://<site>/"; the stand-in speaks
  // plain HTTP on its own port, so only that prefix is rewritten.
  Reader reader() const {
    return [this](const std::string& url) {
      std::string target = url;
      if (target.starts_with("https://") && target.find(".test/") != std::string::npos) {
        const auto slash = target.find('/', 8);
        target = sites_.url(target.substr(8, slash - 8), target.substr(slash));
      }
      return read(target, sites_.guard());
    };
  }

  static boost::json::value result(const std::string& url, std::string_view title) {
    return boost::json::object{{"url", url}, {"title", title}, {"snippet", ""}};
  }

  static std::string text(const boost::json::value& answer, std::string_view key) {
    const auto* value = answer.as_object().if_contains(key);
    return value && value->is_string() ? std::string(value->as_string()) : std::string("<none>");
  }

  // The paths the stand-in served, sorted: reads run four at a time.
  std::vector<std::string> served() const {
    std::vector<std::string> paths;
    for (const auto& request : sites_.log()) {
      EXPECT_EQ(request.range, "bytes=0-524287") << request.host << request.path;
      paths.push_back(request.host + request.path);
    }
    std::ranges::sort(paths);
    return paths;
  }

  test::PublicSites sites_;
};

TEST_F(VerifySitesTest, SiteOnlyQueryAnswersTheFeedItemsOfTheSite) {
  auto query = SearchQuery::parse("site:cyr.test");
  ASSERT_TRUE(query.has_value()) << query.error();
  sites_.reset_log();

  const auto verified = verify(*query, {}, 10, reader());

  // Seed, then the feed it announces, then the feed's two items, one page
  // in KOI8-R and one in windows-1251: each answered with the feed's date.
  const std::string feed = sites_.url("cyr.test", "/rss.xml");
  struct Expected {
    std::string url, title, date;
  };
  const Expected expected[] = {
      {sites_.url("cyr.test", "/koi8.html"), "Отчёт о погоде в KOI8-R", "2024-03-12"},
      {sites_.url("cyr.test", "/cp1251.html"), "Обзор рынка в windows-1251", "2024-04-20"},
  };
  ASSERT_EQ(verified.results.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].url);
    const auto& answer = verified.results[i];
    EXPECT_EQ(text(answer, "url"), expected[i].url);
    EXPECT_EQ(text(answer, "title"), expected[i].title);
    EXPECT_EQ(text(answer, "matchedDate"), expected[i].date);
    EXPECT_EQ(text(answer, "dateSource"), "feed");
    EXPECT_EQ(text(answer, "dateEvidenceUrl"), feed);
    EXPECT_EQ(text(answer, "discoveredFrom"), feed);
    EXPECT_FALSE(answer.as_object().contains("dateVerified"));
    EXPECT_FALSE(answer.as_object().contains("feedDiscovery"));
  }
  EXPECT_EQ(verified.tried, 4u);
  EXPECT_EQ(served(), (std::vector<std::string>{"cyr.test/", "cyr.test/cp1251.html",
                                                "cyr.test/koi8.html", "cyr.test/rss.xml"}));
}

TEST_F(VerifySitesTest, DateRangeKeepsPagesDatedStrictlyInsideIt) {
  auto query = SearchQuery::parse("обзор after:2024-03-10 before:2024-04-30");
  ASSERT_TRUE(query.has_value()) << query.error();
  const std::vector<boost::json::value> results = {
      // Published 2024-03-05, modified 2024-06-01: the published date decides.
      result(sites_.url("news.test", "/article.html"), "An article"),
      // KOI8-R, published 2024-03-12 by its meta tag.
      result(sites_.url("cyr.test", "/koi8.html"), "Отчёт о погоде"),
      result(sites_.url("news.test", "/missing"), "Gone"),
      // windows-1251, published 2024-04-20 by its JSON-LD.
      result(sites_.url("cyr.test", "/cp1251.html"), "Обзор рынка"),
      // Dated only by Last-Modified, 2024-03-05.
      result(sites_.url("news.test", "/last-modified.html"), "Dated by the server"),
      // Moved to a page of files.test without any date.
      result(sites_.url("news.test", "/moved"), "Moved"),
  };
  sites_.reset_log();

  const auto verified = verify(*query, results, 10, reader());

  struct Expected {
    std::string url, date;
  };
  const Expected expected[] = {
      {sites_.url("cyr.test", "/koi8.html"), "2024-03-12"},
      {sites_.url("cyr.test", "/cp1251.html"), "2024-04-20"},
  };
  ASSERT_EQ(verified.results.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].url);
    const auto& answer = verified.results[i];
    EXPECT_EQ(text(answer, "url"), expected[i].url);
    EXPECT_EQ(text(answer, "matchedDate"), expected[i].date);
    EXPECT_EQ(text(answer, "dateSource"), "published");
    EXPECT_EQ(text(answer, "dateEvidenceUrl"), expected[i].url);
    EXPECT_TRUE(answer.as_object().contains("dateVerified"));
  }
  EXPECT_EQ(verified.tried, results.size());
  EXPECT_EQ(served(), (std::vector<std::string>{"cyr.test/cp1251.html", "cyr.test/koi8.html",
                                                "files.test/landing.html", "news.test/article.html",
                                                "news.test/last-modified.html", "news.test/missing",
                                                "news.test/moved"}));
}

}  // namespace
}  // namespace zendrik::web_research::verification

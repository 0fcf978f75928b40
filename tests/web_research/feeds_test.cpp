// XML element texts and the entries of RSS and Atom feeds as candidates.
#include "web_research/candidates.h"
#include "web_research/verification.h"

#include <gtest/gtest.h>

#include <string>

namespace zendrik::web_research::verification {
namespace {

TEST(XmlField, ReadsTheFirstElementThatBeginsWithTheName) {
  struct Case {
    const char* name;
    std::string document;
    const char* element;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"CDATA with blanks around it", "<title>\n  <![CDATA[Rockets & <b>fuel</b>]]>  \n</title>",
       "title", "Rockets & <b>fuel</b>"},
      {"markers stripped however often they repeat", "<title><![CDATA[<![CDATA[x]]>]]></title>",
       "title", "x"},
      {"attributes on the opening tag", "<title type=\"html\">Launch</title>", "title", "Launch"},
      {"a self-closing link has no text", "<link href=\"/a\"/><title>t</title>", "link",
       std::nullopt},
      {"a longer name with the same start is taken", "<titleExtra>B</titleExtra><title>C</title>",
       "title", "B</titleExtra><title>C"},
      {"a present but empty element", "<updated></updated>", "updated", ""},
      {"no closing tag", "<pubDate>Tue, 05 Mar 2024", "pubDate", std::nullopt},
      {"no opening tag", "<guid>1</guid>", "pubDate", std::nullopt},
      {"the opening tag never ends", "<title", "title", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = xml_field(c.document, c.element);
    EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, c.expected);
  }
}

constexpr std::string_view kFeedUrl = "https://news.example/feeds/all.xml";

TEST(FeedEntry, MakesACandidateOfEachEntryWithALinkAndADate) {
  struct Case {
    const char* name;
    std::string entry;
    std::optional<boost::json::object> expected;
  };
  const auto item = [](std::string url, std::string title, std::string snippet, std::string when) {
    return boost::json::object{{"url", url},
                               {"title", title},
                               {"snippet", snippet},
                               {"matchedDate", when},
                               {"dateSource", "feed"},
                               {"dateEvidenceUrl", kFeedUrl},
                               {"discoveredFrom", kFeedUrl}};
  };
  const std::string long_title = repeated("ж", 301);
  const std::string long_snippet = repeated("щ", 1001);
  const Case cases[] = {
      {"RSS item with CDATA and an HTTP date",
       "><title><![CDATA[Запуск ракеты]]></title><link>https://news.example/posts/1</link>"
       "<description><![CDATA[<p>Первый <b>полёт</b></p>]]></description>"
       "<pubDate>Tue, 05 Mar 2024 10:00:00 GMT</pubDate></item>",
       item("https://news.example/posts/1", "Запуск ракеты", "Первый полёт", "2024-03-05")},
      {"Atom entry with a relative href, its summary and its published date",
       "><title>Orbit</title><link rel=\"alternate\" href=\"../posts/2\"/>"
       "<summary>Reached orbit</summary><published>2024-04-01T08:00:00Z</published>"
       "<updated>2024-05-01T00:00:00Z</updated></entry>",
       item("https://news.example/posts/2", "Orbit", "Reached orbit", "2024-04-01")},
      {"the first link tag without an href is passed over",
       "><link rel=\"self\"/><link href=\"/posts/3\"/><updated>2024-06-01</updated>",
       item("https://news.example/posts/3", "", "", "2024-06-01")},
      {"the description wins over the summary",
       "><link>/posts/4</link><summary>second</summary><description>first</description>"
       "<pubDate>2024-01-02</pubDate>",
       item("https://news.example/posts/4", "", "first", "2024-01-02")},
      {"title and snippet cut by characters",
       "><title>" + long_title + "</title><description>" + long_snippet +
           "</description><link>/p</link>"
           "<pubDate>2024-01-02</pubDate>",
       item("https://news.example/p", repeated("ж", 300), repeated("щ", 1000), "2024-01-02")},
      {"an undated entry", "><title>t</title><link>/posts/5</link></item>", std::nullopt},
      {"an empty date element stops the search for a later one",
       "><link>/posts/6</link><pubDate></pubDate><published>2024-01-02</published>", std::nullopt},
      {"a date that does not read", "><link>/posts/7</link><pubDate>29/02/2024</pubDate>",
       std::nullopt},
      {"an entry without a link", "><title>t</title><pubDate>2024-01-02</pubDate>", std::nullopt},
      {"a link that is no source",
       "><link>ftp://news.example/f</link><pubDate>2024-01-02</pubDate>", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(feed_entry(c.entry, kFeedUrl), c.expected);
  }
}

TEST(FeedEntries, ReadsItemsThenEntriesEachInsideItsOwnPiece) {
  // Links as tags throughout, so that only a search that runs past its own
  // piece could lend an entry the link or date of the next one.
  const std::string body =
      "<feed><entry><link href=\"/atom/1\"/><updated>2024-01-01</updated></entry></feed>"
      "<rss><channel><title>News</title>"
      "<item><title>no date here</title><link href=\"/rss/undated\"/></item>"
      "<item><title>no link here</title><pubDate>2024-01-03</pubDate></item>"
      "<item><link href=\"/rss/1\"/><pubDate>2024-01-04</pubDate></item>"
      "</channel></rss>";
  EXPECT_EQ(
      urls_of(feed_entries(body, kFeedUrl)),
      (std::vector<std::string>{"https://news.example/rss/1", "https://news.example/atom/1"}));
}

}  // namespace
}  // namespace zendrik::web_research::verification

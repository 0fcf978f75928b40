// verify over an in-memory reader that records each read, the thread it ran
// on and how many reads were under way at once.
#include "web_content/parsed_query.h"
#include "web_research/candidates.h"
#include "web_research/verification.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace zendrik::web_research::verification {
namespace {

using web_content::parsed_query;
using Read = std::expected<Document, std::string>;

// The default body has no links, so a page built from an address alone gives discovery nothing to
// follow.
Document html(std::string url, std::string body = "<html><body>page</body></html>") {
  return document(std::move(url), "text/html", std::move(body));
}

Document pdf(std::string url) {
  return document(std::move(url), "application/pdf", "%PDF-1.4\n");
}

// The hex escape ends at "P", which is not a hex digit, so the bytes after it are the plain
// letters "PNG".
Document png(std::string url) {
  return document(std::move(url), "image/png", "\x89PNG\r\n\x1a\n");
}

// Pages by address; an address it does not know answers as a 404 would, and
// one marked to throw makes the read throw.
class RecordingReader {
 public:
  // The map key is the address asked for, while the Document carries the address the read ended
  // at. Giving the two different values is how a test plays a redirect. Addresses in `throwing`
  // need no page, because the throw comes before the lookup.
  explicit RecordingReader(std::map<std::string, Document> pages,
                           std::set<std::string> throwing = {})
      : pages_(std::move(pages)), throwing_(std::move(throwing)) {}

  // Each read waits until `count` reads have arrived in its round (a net
  // bounds the wait, so a caller that never runs that many at once fails
  // the test instead of hanging it).
  void hold_until_in_flight(std::size_t count) { hold_ = count; }

  // The returned function holds a pointer to this object, so the object has to outlive each copy
  // of it.
  Reader reader() {
    return [this](const std::string& url) { return read(url); };
  }

  struct Call {
    std::string url;
    std::thread::id thread;
  };
  // Returns a copy made under the lock, so a test can walk the list without holding the mutex.
  std::vector<Call> calls() const {
    std::scoped_lock lock(mutex_);
    return calls_;
  }
  // Takes no lock of its own: calls() locks the same mutex, which is not recursive, so locking
  // here too would deadlock. Repeated reads of one address collapse in the set, so a test that
  // cares about repeats has to count calls() instead.
  std::set<std::string> urls() const {
    std::set<std::string> urls;
    for (const auto& call : calls()) urls.insert(call.url);
    return urls;
  }
  // Only telling together with hold_until_in_flight. Without a hold, read() keeps the mutex from
  // its first line to its last, so this never rises above 1.
  std::size_t most_in_flight() const {
    std::scoped_lock lock(mutex_);
    return most_in_flight_;
  }
  std::size_t in_flight() const {
    std::scoped_lock lock(mutex_);
    return in_flight_;
  }
  // Also true when no hold was set, since only a wait that ran out sets the flag.
  bool hold_reached() const {
    std::scoped_lock lock(mutex_);
    return !gave_up_;
  }

 private:
  // Runs on whichever thread the caller uses. The mutex is held throughout, except while a held
  // read waits on the condition variable, and that gap is what lets other reads enter and be
  // counted beside it.
  Read read(const std::string& url) {
    std::unique_lock lock(mutex_);
    // Recorded before any waiting, so calls_ is in order of arrival, and reads that later fail or
    // throw are in it too.
    calls_.push_back({url, std::this_thread::get_id()});
    most_in_flight_ = std::max(most_in_flight_, ++in_flight_);
    // With a hold of 4, arrivals 0 to 3 belong to round 0. The fourth makes arrived_ 4, so 4 % 4
    // is 0 and it wakes the others, whose test 4 / 4 > 0 now passes. The next four form round 1 in
    // the same way.
    if (hold_ > 0) {
      // Reads meet in rounds of `hold_`: the last to arrive opens the round.
      const std::size_t round = arrived_++ / hold_;
      if (arrived_ % hold_ == 0) {
        changed_.notify_all();
      } else if (!changed_.wait_for(lock, std::chrono::seconds(20),
                                    [&] { return arrived_ / hold_ > round || gave_up_; })) {
        // The flag stays set, and the wait tests it before sleeping, so after one timeout the
        // current waiters and later reads go straight through. A failing run therefore costs about
        // one timeout, not one for each round.
        gave_up_ = true;
        changed_.notify_all();
      }
    }
    // Lowered before the throw and before either return, so a read that fails does not leave the
    // count too high.
    --in_flight_;
    if (throwing_.contains(url)) throw std::runtime_error("reader fault");
    const auto page = pages_.find(url);
    if (page == pages_.end()) return std::unexpected(std::string("HTTP 404 Not Found"));
    return page->second;
  }

  const std::map<std::string, Document> pages_;
  const std::set<std::string> throwing_;
  // Zero turns the rounds off. It is written without the lock, so it has to be set before the
  // first read starts.
  std::size_t hold_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
  std::size_t in_flight_ = 0;
  std::size_t most_in_flight_ = 0;
  // A running total that is never reset; the round number is derived from it by division.
  std::size_t arrived_ = 0;
  bool gave_up_ = false;
};

boost::json::value result(std::string url, std::string title = "") {
  return boost::json::object{{"url", std::move(url)}, {"title", std::move(title)}, {"snippet", ""}};
}

std::string doc(std::string_view name) {
  return fmt::format("https://docs.example/{}", name);
}

// Counts from 1, matching the names in document_site, which has pages for r1.pdf to r20.pdf.
std::vector<boost::json::value> numbered_results(int count) {
  std::vector<boost::json::value> results;
  for (int i = 1; i <= count; ++i) results.push_back(result(doc(fmt::format("r{}.pdf", i))));
  return results;
}

std::map<std::string, Document> document_site() {
  std::map<std::string, Document> pages;
  for (int i = 1; i <= 20; ++i)
    pages.emplace(doc(fmt::format("r{}.pdf", i)), pdf(doc(fmt::format("r{}.pdf", i))));
  // Asked for on docs.example but ending on other.example, so a site:docs.example query can only
  // find out after the read that the page is off the site.
  pages.emplace(doc("moved.pdf"), pdf("https://other.example/moved.pdf"));
  // Two addresses that end at one page, for the duplicate check on final addresses.
  pages.emplace(doc("a.pdf"), pdf(doc("same.pdf")));
  pages.emplace(doc("b.pdf"), pdf(doc("same.pdf")));
  return pages;
}

// Each row gives the query, the search results and the limit, then the addresses answered, the
// number of reads and the set of addresses read. An empty `read` set means that the addresses are
// not compared. Rows with "site:" count one read more than their candidates, because the site's
// start page is asked for as well; it is not in document_site, so it answers as a 404.
TEST(Verify, FetchesAtMostOnePassOfCandidatesAndKeepsWhatItProves) {
  struct Case {
    const char* name;
    const char* query;
    std::vector<boost::json::value> results;
    std::size_t limit;
    std::vector<std::string> answered;
    std::size_t tried;
    std::set<std::string> read;
  };
  // Carries the marker with the value false. The row expects the result to be judged like an
  // ordinary one, and the loop below expects the key to be gone from the answer.
  auto feed_flag_false = result(doc("r1.pdf"));
  feed_flag_false.as_object()["feedDiscovery"] = false;
  const Case cases[] = {
      {"twenty results at limit ten: the first pass's eight",
       "report filetype:pdf",
       numbered_results(20),
       10,
       urls_of(numbered_results(8)),
       8,
       {}},
      {"limit two ends after the first group",
       "filetype:pdf",
       numbered_results(8),
       2,
       {doc("r1.pdf"), doc("r2.pdf")},
       4,
       {doc("r1.pdf"), doc("r2.pdf"), doc("r3.pdf"), doc("r4.pdf")}},
      {"a redirect off the site is dropped after its fetch",
       "site:docs.example filetype:pdf",
       {result(doc("moved.pdf")), result(doc("r1.pdf"))},
       10,
       {doc("r1.pdf")},
       3,
       {"https://docs.example/", doc("moved.pdf"), doc("r1.pdf")}},
      {"outside the site or seen before: never fetched",
       "site:docs.example filetype:pdf",
       {result("https://other.example/x.pdf"), result(doc("r1.pdf")),
        result(doc("r1.pdf"), "again")},
       10,
       {doc("r1.pdf")},
       2,
       {"https://docs.example/", doc("r1.pdf")}},
      {"two results at one final address: both fetched, the first kept",
       "filetype:pdf",
       {result(doc("a.pdf"), "first"), result(doc("b.pdf"), "second")},
       10,
       {doc("same.pdf")},
       2,
       {doc("a.pdf"), doc("b.pdf")}},
      {"a 404 counts in tried",
       "filetype:pdf",
       {result(doc("missing.pdf")), result(doc("r1.pdf"))},
       10,
       {doc("r1.pdf")},
       2,
       {doc("missing.pdf"), doc("r1.pdf")}},
      {"a reader that throws drops only its candidate",
       "filetype:pdf",
       {result(doc("r1.pdf")), result(doc("throws.pdf")), result(doc("r2.pdf"))},
       10,
       {doc("r1.pdf"), doc("r2.pdf")},
       3,
       {doc("r1.pdf"), doc("throws.pdf"), doc("r2.pdf")}},
      {"a result marked false for discovery is judged",
       "filetype:pdf",
       {feed_flag_false},
       10,
       {doc("r1.pdf")},
       1,
       {doc("r1.pdf")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new reader for each row, so the recorded calls belong to that row alone.
    RecordingReader pages(document_site(), {doc("throws.pdf")});
    const auto answer = verify(parsed_query(c.query), c.results, c.limit, pages.reader());
    EXPECT_EQ(urls_of(answer.results), c.answered);
    EXPECT_EQ(answer.tried, c.tried);
    // `tried` has to match the reads really made, including those that answered 404, threw or were
    // dropped afterwards. With limit two it is still 4, because the whole first group is read.
    EXPECT_EQ(pages.calls().size(), c.tried);
    if (!c.read.empty()) {
      EXPECT_EQ(pages.urls(), c.read);
    }
    for (const auto& entry : answer.results) {
      EXPECT_FALSE(entry.as_object().contains("feedDiscovery")) << entry;
      EXPECT_EQ(entry.at("filetype"), "pdf");
    }
  }
}

// The table above compares addresses only, and both results end at same.pdf, so the title is what
// tells which of them was kept.
TEST(Verify, KeepsTheFirstOfTwoResultsThatEndAtOnePage) {
  RecordingReader pages(document_site());
  const auto answer =
      verify(parsed_query("filetype:pdf"),
             {result(doc("a.pdf"), "first"), result(doc("b.pdf"), "second")}, 10, pages.reader());
  ASSERT_EQ(answer.results.size(), 1U);
  EXPECT_EQ(answer.results[0].at("title"), "first");
}

TEST(Verify, ImageResultsAreReadWithTheirImageAndNothingIsDiscovered) {
  // The pages announce a feed and link a file: neither is followed for image
  // results, and the site's start page is not seeded.
  const std::string page_body =
      "<link type=\"application/rss+xml\" href=\"/feed.xml\"><a href=\"/photo.png\">photo.png</a>";
  // gone.png is left out on purpose: its read answers 404, so the second result cannot prove that
  // its image is a PNG.
  const std::map<std::string, Document> site{
      {"https://pics.example/p1", html("https://pics.example/p1", page_body)},
      {"https://pics.example/p2", html("https://pics.example/p2", page_body)},
      {"https://cdn.example/1.png", png("https://cdn.example/1.png")},
  };
  const std::vector<boost::json::value> results{
      boost::json::object{{"url", "https://pics.example/p1"},
                          {"image", "https://cdn.example/1.png"}},
      boost::json::object{{"url", "https://pics.example/p2"},
                          {"image", "https://cdn.example/gone.png"}},
  };
  // With a filetype the image decides, so both images are read and only p1 is answered. With the
  // site alone the pages are enough, and no image is read.
  struct Case {
    const char* query;
    std::vector<std::string> answered;
    std::set<std::string> read;
  };
  const Case cases[] = {
      {"site:pics.example filetype:png",
       {"https://pics.example/p1"},
       {"https://pics.example/p1", "https://cdn.example/1.png", "https://pics.example/p2",
        "https://cdn.example/gone.png"}},
      {"site:pics.example",
       {"https://pics.example/p1", "https://pics.example/p2"},
       {"https://pics.example/p1", "https://pics.example/p2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    RecordingReader pages(site);
    const auto answer = verify(parsed_query(c.query), results, 10, pages.reader());
    EXPECT_EQ(urls_of(answer.results), c.answered);
    // A result and its image count as one try: the first query reads four addresses and still
    // reports 2.
    EXPECT_EQ(answer.tried, 2U);
    EXPECT_EQ(pages.urls(), c.read);
  }
}

// The feed has three items, and the one on elsewhere.example is neither read nor answered because
// it is off the site. Both posts announce a further feed, /more.xml, and the four expected reads
// show that it is not followed.
TEST(Verify, ASiteAloneLeadsFromTheStartPageThroughItsFeedToTheItems) {
  const std::string feed_url = "https://news.example/feed.xml";
  const std::string more_feeds = "<link type=\"application/rss+xml\" href=\"/more.xml\">";
  const std::map<std::string, Document> site{
      {"https://news.example/", html("https://news.example/",
                                     "<head><link rel=\"alternate\" type=\"application/rss+xml\" "
                                     "href=\"/feed.xml\"></head>")},
      {feed_url, document(feed_url, "application/rss+xml",
                          "<rss><channel>"
                          "<item><title>Launch</title><link>/posts/1</link>"
                          "<pubDate>Tue, 05 Mar 2024 10:00:00 GMT</pubDate></item>"
                          "<item><title>Away</title><link>https://elsewhere.example/p</link>"
                          "<pubDate>2024-03-06</pubDate></item>"
                          "<item><title>Landing</title><link>/posts/2</link>"
                          "<pubDate>2024-03-07</pubDate></item>"
                          "</channel></rss>")},
      {"https://news.example/posts/1", html("https://news.example/posts/1", more_feeds)},
      {"https://news.example/posts/2", html("https://news.example/posts/2", more_feeds)},
  };
  RecordingReader pages(site);
  const auto answer = verify(parsed_query("site:news.example"), {}, 10, pages.reader());

  // Builds the whole expected object, so an extra or missing field fails the comparison as well.
  // The title and date come from the feed: "Tue, 05 Mar 2024 10:00:00 GMT" has to become
  // "2024-03-05", and the link /posts/1 a full address.
  const auto item = [&](std::string url, std::string title, std::string when) {
    return boost::json::value(boost::json::object{{"url", std::move(url)},
                                                  {"title", std::move(title)},
                                                  {"snippet", ""},
                                                  {"matchedDate", std::move(when)},
                                                  {"dateSource", "feed"},
                                                  {"dateEvidenceUrl", feed_url},
                                                  {"discoveredFrom", feed_url}});
  };
  EXPECT_EQ(answer.results, (std::vector<boost::json::value>{
                                item("https://news.example/posts/1", "Launch", "2024-03-05"),
                                item("https://news.example/posts/2", "Landing", "2024-03-07")}));
  EXPECT_EQ(answer.tried, 4U);
  const auto calls = pages.calls();
  ASSERT_EQ(calls.size(), 4U);
  // The start page and the feed have a fixed order, since each leads to the next read. The two
  // posts may be read side by side, so they are compared as a set.
  EXPECT_EQ(calls[0].url, "https://news.example/");
  EXPECT_EQ(calls[1].url, feed_url);
  EXPECT_EQ(
      (std::set<std::string>{calls[2].url, calls[3].url}),
      (std::set<std::string>{"https://news.example/posts/1", "https://news.example/posts/2"}));
}

TEST(Verify, ReadsFourAtATimeOnWorkersAndStopsAtSixteen) {
  // Eight pages that are not PDFs, each linking two PDFs: the second pass
  // may take only eight of the sixteen links before the call's budget of
  // sixteen reads is spent.
  std::map<std::string, Document> site;
  std::vector<boost::json::value> results;
  std::vector<std::string> expected;
  for (int i = 1; i <= 8; ++i) {
    const auto page = doc(fmt::format("page{}", i));
    site.emplace(
        page,
        html(page,
             fmt::format("<a href=\"/page{0}-a.pdf\">a</a><a href=\"/page{0}-b.pdf\">b</a>", i)));
    results.push_back(result(page));
    for (const char* half : {"a", "b"}) {
      const auto file = doc(fmt::format("page{}-{}.pdf", i, half));
      site.emplace(file, pdf(file));
      // Keeps the first eight links in page order, page1-a to page4-b. Those are the ones the
      // remaining budget of 16 - 8 = 8 reads can reach.
      if (expected.size() < 8) expected.push_back(file);
    }
  }
  RecordingReader pages(site);
  // Has to be set before verify starts. Sixteen reads then make four full rounds, and a group
  // smaller than four would run into the timeout.
  pages.hold_until_in_flight(4);
  // The limit of 20 is above the sixteen reads, so it is the read budget that ends the call and
  // not the limit.
  const auto answer = verify(parsed_query("filetype:pdf"), results, 20, pages.reader());

  EXPECT_EQ(pages.in_flight(), 0U) << "a read outlived the call";
  EXPECT_TRUE(pages.hold_reached()) << "fewer than four reads ran at once";
  EXPECT_EQ(pages.most_in_flight(), 4U);
  EXPECT_EQ(urls_of(answer.results), expected);
  EXPECT_EQ(answer.tried, 16U);
  const auto calls = pages.calls();
  ASSERT_EQ(calls.size(), 16U);
  // No read leaves its round before four have arrived, so calls 0-3, 4-7 and so on are one group
  // each. Thread ids are compared within a group only: its four threads are alive together and
  // must differ, while a later group may reuse an id.
  for (std::size_t group = 0; group < calls.size(); group += 4) {
    std::set<std::thread::id> threads;
    for (std::size_t i = group; i < group + 4; ++i) {
      EXPECT_NE(calls[i].thread, std::this_thread::get_id());
      threads.insert(calls[i].thread);
    }
    EXPECT_EQ(threads.size(), 4U) << "group from read " << group;
  }
}

TEST(Verify, OutcomesAreUsedInCandidateOrderWhateverOrderTheWorkersFinishIn) {
  // Four pages, each linking one PDF. The first page's read waits until the
  // other three pages have been read, so its worker finishes last; what the
  // pages lead to must still be read, and accepted, in the pages' order.
  std::map<std::string, Document> site;
  std::vector<boost::json::value> results;
  std::vector<std::string> files;
  for (int i = 1; i <= 4; ++i) {
    const auto page = doc(fmt::format("page{}", i));
    site.emplace(page, html(page, fmt::format("<a href=\"/page{}.pdf\">file</a>", i)));
    results.push_back(result(page));
    files.push_back(doc(fmt::format("page{}.pdf", i)));
    site.emplace(files.back(), pdf(files.back()));
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t others_read = 0;
  bool waited_out = false;
  std::vector<std::string> order;
  // Captures the locals above by reference, so they have to outlive the verify call. The wait
  // gives up the mutex, which is what lets the other three pages enter and raise others_read.
  const Reader reader = [&](const std::string& url) -> Read {
    std::unique_lock lock(mutex);
    order.push_back(url);
    if (url == doc("page1")) {
      // A net bounds the wait, so a caller that reads one page at a time
      // fails the test instead of hanging it.
      waited_out =
          !changed.wait_for(lock, std::chrono::seconds(20), [&] { return others_read == 3; });
    } else if (url.find("page1") == std::string::npos && !url.ends_with(".pdf")) {
      // Counts only page2, page3 and page4. The linked PDFs are excluded, so the first page waits
      // for exactly its three neighbours.
      ++others_read;
      changed.notify_all();
    }
    // at() throws for an address outside the map, so an unexpected read is not answered with a
    // page.
    return site.at(url);
  };
  const auto answer = verify(parsed_query("filetype:pdf"), results, 10, reader);

  EXPECT_FALSE(waited_out) << "the first page was not read beside the others";
  EXPECT_EQ(urls_of(answer.results), files);
  EXPECT_EQ(answer.tried, 8U);
  ASSERT_EQ(order.size(), 8U);
  // The second group also runs on several workers, so its arrival order is not fixed and only its
  // members are compared. The order of the answers is checked against `files` above.
  EXPECT_EQ(std::set<std::string>(order.begin() + 4, order.end()),
            std::set<std::string>(files.begin(), files.end()));
}

}  // namespace
}  // namespace zendrik::web_research::verification

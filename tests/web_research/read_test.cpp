// The source reader against the public-sites stand-in: what a page gives
// (final URL, header fields, at most 512 KiB of body), what it refuses, and
// what went over the wire.
#include "public_http/public_http.h"
#include "web_research/public_sites.h"
#include "web_research/verification.h"

#include <gtest/gtest.h>

namespace zendrik::web_research::verification {
namespace {

class ReadTest : public ::testing::Test {
 protected:
  test::PublicSites sites_;
};

TEST_F(ReadTest, DocumentsAsTheSitesSendThem) {
  struct Case {
    std::string_view host, path;
    std::string final_host, final_path;  // the expected final URL
    std::size_t body_bytes;
    std::string content_type, content_disposition, last_modified;
  };
  const Case cases[] = {
      // 206 to the range: 512 KiB of a 1 MiB resource.
      {"files.test", "/range/honored", "files.test", "/range/honored", kReadBytes,
       "text/plain; charset=utf-8", "", ""},
      // The range ignored: 2 MiB sent, exactly the limit kept.
      {"files.test", "/range/ignored", "files.test", "/range/ignored", kReadBytes,
       "text/plain; charset=utf-8", "", ""},
      // A 301 to another host: the URL after the redirect.
      {"news.test", "/moved", "files.test", "/landing.html", 132, "text/html; charset=utf-8", "",
       ""},
      // A value with the byte 0xFF is no value.
      {"news.test", "/odd-type", "news.test", "/odd-type", 15, "", "", ""},
      // Of a repeated header, the first value.
      {"news.test", "/repeated-type", "news.test", "/repeated-type", 16, "text/plain", "", ""},
      {"news.test", "/last-modified.html", "news.test", "/last-modified.html", 164,
       "text/html; charset=utf-8", "", "Tue, 05 Mar 2024 10:00:00 GMT"},
      {"files.test", "/get?id=7", "files.test", "/get?id=7", 83, "application/octet-stream",
       "attachment; filename=\"report.pdf\"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + std::string(c.path));
    auto page = read(sites_.url(c.host, c.path), sites_.guard());
    ASSERT_TRUE(page.has_value()) << page.error();
    EXPECT_EQ(page->url, sites_.url(c.final_host, c.final_path));
    EXPECT_EQ(page->body.size(), c.body_bytes);
    EXPECT_EQ(page->content_type, c.content_type);
    EXPECT_EQ(page->content_disposition, c.content_disposition);
    EXPECT_EQ(page->last_modified, c.last_modified);
  }
}

TEST_F(ReadTest, OneRequestWithTheRangeEvenWhenTheSiteIgnoresIt) {
  sites_.reset_log();
  auto page = read(sites_.url("files.test", "/range/ignored"), sites_.guard());
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(page->body.size(), kReadBytes);
  EXPECT_EQ(page->body.substr(0, 15), "ignored range. ");
  const auto log = sites_.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].host, "files.test");
  EXPECT_EQ(log[0].path, "/range/ignored");
  EXPECT_EQ(log[0].range, "bytes=0-524287");
}

TEST_F(ReadTest, RefusalsAndFailuresAreErrorTexts) {
  struct Case {
    std::string url;
    std::string error;
  };
  const Case cases[] = {
      {sites_.url("news.test", "/missing"), "HTTP 404 Not Found"},
      {sites_.url("nowhere.test", "/"), "HTTP 404 Not Found"},
      // A name resolving to a private address: the guard's refusal.
      {sites_.url("private.test", "/"), std::string(public_http::kLocalText)},
  };
  sites_.reset_log();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto page = read(c.url, sites_.guard());
    ASSERT_FALSE(page.has_value());
    EXPECT_EQ(page.error(), c.error);
  }
  // The refused addresses never reached the wire.
  const auto log = sites_.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].path, "/missing");
  EXPECT_EQ(log[1].host, "nowhere.test");
}

}  // namespace
}  // namespace zendrik::web_research::verification

// The judgement of fetched candidates on in-memory documents: the final
// address, the file type a document proves and the date that stands for it.
#include "web_research/verification.h"

#include "lib/json.h"
#include "web_content/parsed_query.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace zendrik::web_research::verification {
namespace {

using web_content::parsed_query;

// Text that does not parse is reported without ending the test, and null is returned. Using that
// null as an object then fails in its turn, so the first report is the one to read.
boost::json::value json(std::string_view text) {
  auto value = parse_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(nullptr);
}

// The empty defaults stand for headers that were not sent. The url is the address the document was
// finally read from, which may differ from the candidate's.
Document document(std::string_view url, std::string_view content_type, std::string_view body,
                  std::string_view disposition = "", std::string_view last_modified = "") {
  Document made;
  made.url = url;
  made.content_type = content_type;
  made.content_disposition = disposition;
  made.last_modified = last_modified;
  made.body = body;
  return made;
}

// Returns the member as JSON text, so a string comes back with its quotes and has to be compared
// with "\"png\"" or with to_json_string(). The word for a missing member is not valid JSON and
// cannot be mistaken for a value.
std::string field(const boost::json::value& value, std::string_view key) {
  const auto* found = value.as_object().if_contains(key);
  return found == nullptr ? "<absent>" : to_json(*found);
}

// A type needs agreement between the query, the media type, the body and sometimes a file name.
// The rows vary one of these at a time, so a rejected row usually has an accepted neighbour that
// differs in a single column.
TEST(SourceJudgement, TypeIsProvedByMediaTypeOrByTheNamedFile) {
  const struct {
    std::string_view query;
    // Compared without regard to case, surrounding blanks or parameters: " Text/Plain ;
    // charset=utf-8" proves txt. An empty one proves nothing by itself, but a named file can stand
    // in for it, as index.htm does.
    std::string_view content_type;
    // A file may be named by the end of the path or by a value in the query string, so both
    // /files/r.pdf and /get?file=r.pdf name a PDF, while /files/r names none.
    std::string_view url;
    // Only the plain filename parameter names a file. Its own case and the blanks around it do not
    // matter, so "FileName = report.docx " works, but "filename*=" and "name=" are passed over.
    std::string_view disposition;
    // The start of the body can overrule the headers. An opening html tag or doctype, in either
    // case and after blanks, rules out pdf whatever the media type says, while a single blank
    // before "%PDF-" is enough to lose the PDF signature.
    std::string_view body;
    // The type in the query's own spelling, so filetype:htm yields "htm" and not "html". An empty
    // value means that none of the requested types was proved.
    std::optional<std::string> type;
  } cases[] = {
      // A body that looks like HTML proves only HTML types.
      {"q filetype:pdf", "application/pdf", "https://a.test/r.pdf", "", "<html><body>", {}},
      {"q filetype:pdf", "application/pdf", "https://a.test/r.pdf", "", " \n<!DOCTYPE HTML>", {}},
      {"q filetype:pdf", "text/html", "https://a.test/r.pdf", "", "%PDF-1.7", {}},
      {"q filetype:html", "application/pdf", "https://a.test/r", "", "<html>", {}},
      {"q filetype:html", "text/html; charset=utf-8", "https://a.test/r", "", "<p>hi", "html"},
      {"q filetype:htm", "", "https://a.test/index.htm", "", "<!doctype html>", "htm"},
      // PDF needs its signature at the very start.
      {"q filetype:pdf", "application/pdf", "https://a.test/r", "", "%PDF-1.7", "pdf"},
      {"q filetype:pdf", "application/pdf", "https://a.test/r.pdf", "", " %PDF-1.7", {}},
      {"q filetype:pdf", "application/octet-stream", "https://a.test/files/r.pdf", "", "%PDF-1.4",
       "pdf"},
      {"q filetype:pdf", "application/octet-stream", "https://a.test/get?file=r.pdf", "", "%PDF-",
       "pdf"},
      {"q filetype:pdf", "application/octet-stream", "https://a.test/files/r", "", "%PDF-1.4", {}},
      {"q filetype:pdf", "application/x-pdf", "https://a.test/r", "", "%PDF-1.4", "pdf"},
      // Plain text proves txt at once, md and log only with a named file.
      {"q filetype:txt", "text/plain", "https://a.test/notes", "", "hello", "txt"},
      {"q filetype:txt", " Text/Plain ; charset=utf-8", "https://a.test/notes", "", "hi", "txt"},
      {"q filetype:md", "text/plain", "https://a.test/notes", "", "# hi", {}},
      {"q filetype:md", "text/plain", "https://a.test/README.md", "", "# hi", "md"},
      {"q filetype:md", "text/plain", "https://a.test/get", "inline; filename=\"Notes.MD\"", "#",
       "md"},
      {"q filetype:csv", "text/plain", "https://a.test/data.csv", "", "a,b", "csv"},
      {"q filetype:pdf", "text/plain", "https://a.test/r.pdf", "", "%PDF-1.4", {}},
      {"q filetype:zip", "application/json", "https://a.test/a.zip", "", "{}", {}},
      // Office documents are zip archives named by their file.
      {"q filetype:docx", "application/zip", "https://a.test/get",
       "attachment; filename=\"Report.DOCX\"", "PK", "docx"},
      {"q filetype:docx", "application/zip", "https://a.test/get",
       "attachment;FileName = report.docx ", "PK", "docx"},
      {"q filetype:docx", "application/zip", "https://a.test/get", "attachment", "PK", {}},
      {"q filetype:docx",
       "application/zip",
       "https://a.test/get",
       "attachment; filename*=UTF-8''report.docx",
       "PK",
       {}},
      {"q filetype:docx",
       "application/zip",
       "https://a.test/get",
       "attachment; name=report.docx",
       "PK",
       {}},
      {"q filetype:zip", "application/zip", "https://a.test/get", "", "PK", "zip"},
      // An image type proves only its own extensions.
      {"q filetype:jpg", "image/png", "https://a.test/photo.jpg", "filename=a.jpg", "\x89PNG", {}},
      {"q filetype:png", "image/png", "https://a.test/photo", "", "\x89PNG", "png"},
      // A dotted type needs the named file even when the media type lists it.
      {"q filetype:tar.gz", "application/gzip", "https://a.test/src.tar.gz", "", "\x1f\x8b",
       "tar.gz"},
      {"q filetype:tar.gz", "application/gzip", "https://a.test/src.gz", "", "\x1f\x8b", {}},
      {"q filetype:gz", "application/x-gzip", "https://a.test/src", "", "\x1f\x8b", "gz"},
      // A subtype outside the table proves its own name.
      {"q filetype:rar", "application/x-rar", "https://a.test/a", "", "Rar!", "rar"},
      // Several types: the first one in the query's order that is proved.
      {"q filetype:docx filetype:zip", "application/zip", "https://a.test/a", "", "PK", "zip"},
      {"q filetype:docx filetype:zip", "application/zip", "https://a.test/a.docx", "", "PK",
       "docx"},
      {"q filetype:zip filetype:docx", "application/zip", "https://a.test/a.docx", "", "PK", "zip"},
  };
  for (const auto& c : cases) {
    const Document typed = document(c.url, c.content_type, c.body, c.disposition);
    // With several types the answer follows the query: for a.docx sent as a zip archive, "docx
    // zip" gives docx and "zip docx" gives zip, since the document proves both.
    EXPECT_EQ(type_match(parsed_query(c.query), typed), c.type)
        << c.query << " | " << c.content_type << " | " << c.url << " | " << c.disposition;
  }
}

TEST(SourceJudgement, AcceptedCopyCarriesWhatWasProved) {
  const auto query = parsed_query("report site:a.test filetype:pdf");
  // The candidate points at a.test but the document came from docs.a.test. A subdomain satisfies
  // site:a.test, so this redirect is accepted.
  const Document pdf =
      document("https://docs.a.test/final.pdf", "application/pdf; qs=0.9", "%PDF-1.7");
  // feedDiscovery is a working mark that must not reach the accepted copy, whereas a member
  // unknown to the judgement, here rank, has to pass through unchanged.
  const auto candidate = json(
      R"({"url":"https://a.test/r","title":"Report","snippet":"s","feedDiscovery":false,"rank":3})");
  // The third argument is the document read for the candidate's picture, and is null when there is
  // none or it could not be read.
  auto judged = judge(candidate, pdf, nullptr, query);
  ASSERT_TRUE(judged.has_value());
  // Sorting the keys makes the whole object comparable as one string. The url is replaced by the
  // final address, and the content type loses its "; qs=0.9" parameter.
  EXPECT_EQ(to_sorted_json(*judged),
            R"({"contentType":"application/pdf","filetype":"pdf","rank":3,"snippet":"s",)"
            R"("title":"Report","typeVerified":true,"url":"https://docs.a.test/final.pdf"})");

  // A redirect off the site, an excluded word, a type not proved, an image
  // result whose image was not read, and a candidate that is no object.
  const Document off_site = document("https://b.test/final.pdf", "application/pdf", "%PDF-");
  EXPECT_FALSE(judge(candidate, off_site, nullptr, query));
  // The excluded word occurs only in the candidate's title, as "Report": exclusion looks at the
  // candidate's text as well as the address, and ignores case.
  EXPECT_FALSE(judge(candidate, pdf, nullptr, parsed_query("report site:a.test -report")));
  const Document html = document("https://a.test/r", "text/html", "<p>");
  EXPECT_FALSE(judge(candidate, html, nullptr, query));
  // This candidate names an image, so the type would have to be proved by that image. With a null
  // third argument there is nothing to prove it, and the HTML page is no substitute.
  const auto image_candidate = json(R"({"url":"https://a.test/p","image":"https://a.test/i"})");
  EXPECT_FALSE(judge(image_candidate, html, nullptr, parsed_query("cat filetype:png")));
  EXPECT_FALSE(judge(json(R"(["https://a.test/r"])"), pdf, nullptr, query));
}

// The reported type is cut at the first semicolon and otherwise left as received, case and blanks
// included. " text/html ;q=1;charset=x" is therefore written as " text/html ", although the match
// against filetype:html ignores those blanks.
TEST(SourceJudgement, ContentTypeIsTheReceivedTextBeforeItsParameters) {
  const struct {
    std::string_view received;
    std::string_view written;
  } cases[] = {
      {"text/html; charset=utf-8", "text/html"},
      {"Text/HTML;charset=UTF-8", "Text/HTML"},
      {"text/html", "text/html"},
      {" text/html ;q=1;charset=x", " text/html "},
  };
  const auto candidate = json(R"({"url":"https://a.test/page.html"})");
  for (const auto& c : cases) {
    const Document page = document("https://a.test/page.html", c.received, "<p>");
    auto judged = judge(candidate, page, nullptr, parsed_query("q filetype:html"));
    ASSERT_TRUE(judged.has_value()) << c.received;
    EXPECT_EQ(field(*judged, "contentType"), to_json_string(c.written)) << c.received;
    EXPECT_EQ(field(*judged, "filetype"), R"("html")") << c.received;
  }
}

// Type and content type come from the picture, while the url stays that of the page. The page
// being HTML does not count against filetype:png; asking for jpg fails because the picture is
// image/png.
TEST(SourceJudgement, ImageResultIsTypedByItsImage) {
  const auto candidate = json(R"({"url":"https://a.test/p","image":"https://img.test/i"})");
  const Document page = document("https://a.test/p", "text/html", "<html>");
  const Document png = document("https://img.test/i", "image/png", "\x89PNG");
  auto judged = judge(candidate, page, &png, parsed_query("cat filetype:png"));
  ASSERT_TRUE(judged.has_value());
  EXPECT_EQ(field(*judged, "filetype"), R"("png")");
  EXPECT_EQ(field(*judged, "contentType"), R"("image/png")");
  EXPECT_EQ(field(*judged, "url"), R"("https://a.test/p")");
  EXPECT_FALSE(judge(candidate, page, &png, parsed_query("cat filetype:jpg")));
}

// One date is chosen first and only then held against the range; a weaker date inside the range
// does not rescue a stronger one outside it. The page's published date comes before its modified
// date, whether found in a tag or in structured data, and also before a feed's date. A feed's date
// in turn comes before Last-Modified.
TEST(SourceJudgement, DateIsChosenInOrderAndMustLieStrictlyInside) {
  // The judged document's address, expected as the evidence whenever the date was found on the
  // page or in its headers, or when the feed gave no evidence address of its own.
  constexpr std::string_view kPage = "https://news.test/a";
  const struct {
    std::string_view name;
    // Both bounds are exclusive: after:2024-03-04 before:2024-03-06 leaves just 5 March, and a
    // date equal to either bound is rejected.
    std::string_view query;
    // Spliced in directly before the url member, so a text that is not empty must end with a
    // comma, or the candidate will not parse.
    std::string_view candidate_extra;  // members added to the candidate
    // Reading goes on past what it cannot use: a tag with the content "soon", a date tag without
    // content, broken JSON, an unclosed script. Tag names match in any case and after blanks, even
    // those beyond ASCII, but only as whole names, so metadata and MARK do not pass for meta.
    std::string_view body;
    // Used only when neither the page nor a feed gives a date. Text that is not a date, such as
    // "yesterday", counts as none, and the candidate is rejected.
    std::string_view last_modified;
    // matchedDate, dateSource, dateEvidenceUrl; none when rejected
    std::optional<std::array<std::string_view, 3>> expected;
  } cases[] = {
      {"published before the range wins over modified inside it",
       "q after:2024-01-01",
       "",
       R"(<meta property="article:published_time" content="2023-12-31T23:00:00Z">)"
       R"(<meta property="article:modified_time" content="2024-02-01">)",
       "",
       {}},
      {"published inside", "q after:2024-01-01", "",
       R"(<meta property="article:published_time" content="2024-01-02T08:00:00+03:00">)", "",
       std::array<std::string_view, 3>{"2024-01-02", "published", kPage}},
      {"modified when nothing is published", "q before:2024-06-01", "",
       R"(<META NAME="DC.Date.Modified" CONTENT="Fri, 31 May 2024 10:00:00 GMT">)", "",
       std::array<std::string_view, 3>{"2024-05-31", "modified", kPage}},
      {"a date equal to after",
       "q after:2024-03-05",
       "",
       R"(<meta name="date" content="2024-03-05">)",
       "",
       {}},
      {"a date equal to before",
       "q before:2024-03-05",
       "",
       R"(<meta name="date" content="2024-03-05">)",
       "",
       {}},
      {"the days next to both bounds", "q after:2024-03-04 before:2024-03-06", "",
       R"(<meta name="date" content="2024-03-05">)", "",
       std::array<std::string_view, 3>{"2024-03-05", "published", kPage}},
      {"an unreadable tag leaves the date to a later one", "q after:2024-01-01", "",
       R"(<meta name="pubdate" content="soon"><meta name="date"><time itemprop="datePublished")"
       R"( datetime="2024-03-05T10:00">)",
       "", std::array<std::string_view, 3>{"2024-03-05", "published", kPage}},
      {"a tag inside an unclosed one, after blanks", "q after:2024-01-01", "",
       "<p <\n meta name=\"date\" content=\"2024-03-05\">", "",
       std::array<std::string_view, 3>{"2024-03-05", "published", kPage}},
      {"unknown keys and other tags say nothing",
       "q after:2024-01-01",
       "",
       R"(<meta name="og:updated_time" content="2024-03-05"><div name="date" content="2024-03-05">)"
       R"(<metadata name="date" content="2024-03-05">)",
       "",
       {}},
      {"structured data after the tags", "q after:2024-01-01", "",
       R"(<script type="Application/LD+JSON">{"@type":"NewsArticle","datePublished":"2024-02-03"})"
       R"(</script>)",
       "", std::array<std::string_view, 3>{"2024-02-03", "published", kPage}},
      {"a published date in structured data outranks a modified tag",
       "q after:2024-01-01",
       "",
       R"(<meta name="dateModified" content="2024-06-01"><script type="application/ld+json">)"
       R"([{"@graph":[{"@type":"Article","datePublished":"2023-05-05"}]}]</script>)",
       "",
       {}},
      {"broken and unclosed scripts are skipped", "q after:2024-01-01", "",
       R"(<script type="application/ld+json">{"@type":</script>)"
       R"(<script type="text/javascript">{"@type":"Article","datePublished":"2020-01-01"}</script>)"
       R"(<script type="application/ld+json">{"@type":"Report","dateModified":"2024-04-04"})"
       R"(</script><script type="application/ld+json">{"@type":"Report","datePublished":"2019"})",
       "", std::array<std::string_view, 3>{"2024-04-04", "modified", kPage}},
      {"Last-Modified as the only source", "q after:2024-01-01", "", "<p>no dates",
       "Tue, 05 Mar 2024 10:00:00 GMT",
       std::array<std::string_view, 3>{"2024-03-05", "last-modified", kPage}},
      {"an unreadable Last-Modified", "q after:2024-01-01", "", "<p>", "yesterday", {}},
      {"a feed date keeps the feed as its evidence", "q after:2024-01-01",
       R"("dateSource":"feed","matchedDate":"2024-03-05",)"
       R"("dateEvidenceUrl":"https://news.test/feed.xml",)",
       "<p>no dates", "Wed, 01 May 2024 10:00:00 GMT",
       std::array<std::string_view, 3>{"2024-03-05", "feed", "https://news.test/feed.xml"}},
      {"a feed date without evidence gets the page", "q after:2024-01-01",
       R"("dateSource":"feed","matchedDate":"2024-03-05","dateEvidenceUrl":null,)", "<p>", "",
       std::array<std::string_view, 3>{"2024-03-05", "feed", kPage}},
      {"the page's own date outranks the feed's", "q after:2024-01-01",
       R"("dateSource":"feed","matchedDate":"2024-03-05",)"
       R"("dateEvidenceUrl":"https://news.test/feed.xml",)",
       R"(<time datetime="2024-02-02" itemprop="datePublished">)", "",
       std::array<std::string_view, 3>{"2024-02-02", "published", kPage}},
      {"a feed date outside the range",
       "q before:2024-03-05",
       R"("dateSource":"feed","matchedDate":"2024-03-05",)",
       "<p>",
       "",
       {}},
      {"a tag name after ASCII blanks, in mixed case", "q after:2024-01-01", "",
       "<p>\n<\t\f TiMe itemprop=\"datePublished\" datetime=\"2024-03-05\">", "",
       std::array<std::string_view, 3>{"2024-03-05", "published", kPage}},
      {"a tag name after a blank beyond ASCII", "q after:2024-01-01", "",
       "<\xc2\xa0\xe2\x80\x83meta name=\"date\" content=\"2024-03-05\">", "",
       std::array<std::string_view, 3>{"2024-03-05", "published", kPage}},
      {"other tags that start with m or t, and a blank tag",
       "q after:2024-01-01",
       "",
       R"(<tr name="date" content="2024-03-05"><MARK name="date" content="2024-03-05">)"
       "< >< \t name=\"date\" content=\"2024-03-05\">",
       "",
       {}},
      {"bytes that are not UTF-8 around the tag", "q after:2024-01-01", "",
       "\xff\xfe<meta name=\"date\" content=\"2024-03-05\">\xc3", "",
       std::array<std::string_view, 3>{"2024-03-05", "published", kPage}},
  };
  for (const auto& c : cases) {
    const auto candidate =
        json(std::string("{") + std::string(c.candidate_extra) + R"("url":"https://news.test/a"})");
    const Document page = document(kPage, "text/html", c.body, "", c.last_modified);
    auto judged = judge(candidate, page, nullptr, parsed_query(c.query));
    // This has to be an ASSERT: it guarantees that an accepted candidate has an expected triple,
    // which is taken out of the optional below. A mismatch ends the whole test, so later rows are
    // not run.
    ASSERT_EQ(judged.has_value(), c.expected.has_value()) << c.name;
    // Acceptance and expectation agree at this point, so a rejected row is finished and has no
    // members to compare.
    if (!judged) continue;
    const auto& [matched, source, evidence] = *c.expected;
    EXPECT_EQ(field(*judged, "matchedDate"), to_json_string(matched)) << c.name;
    EXPECT_EQ(field(*judged, "dateSource"), to_json_string(source)) << c.name;
    EXPECT_EQ(field(*judged, "dateEvidenceUrl"), to_json_string(evidence)) << c.name;
    EXPECT_EQ(field(*judged, "dateVerified"), "true") << c.name;
  }
}

// Valid UTF-8 is used in place. Otherwise a repaired copy is made in which each broken sequence
// becomes the three bytes of U+FFFD: the five bytes of the last row turn into nine, with the stray
// \xff and the cut-off \xc3 replaced and the "<b" between them kept.
TEST(SourceJudgement, PageTextIsTheBodyUnlessItMustBeRepaired) {
  const struct {
    std::string_view body;
    std::string_view text;
    bool is_the_body;  // no copy was made
  } cases[] = {
      {"", "", true},
      {"<p>plain</p>", "<p>plain</p>", true},
      {"\xd0\xbf\xd1\x80\xd0\xb8", "\xd0\xbf\xd1\x80\xd0\xb8", true},
      {"a\xff<b\xc3", "a\xef\xbf\xbd<b\xef\xbf\xbd", false},
  };
  for (const auto& c : cases) {
    // For valid input the text is a view of the body itself, so the body has to outlive the
    // PageText.
    const PageText page(c.body);
    EXPECT_EQ(page.text(), c.text) << c.body;
    // Compares addresses, not contents: equal pointers show that no copy was made. The empty body
    // has to pass this too.
    EXPECT_EQ(page.text().data() == c.body.data(), c.is_the_body) << c.body;
  }
}

// A page without any date is accepted when the query sets no bound. The copy then holds no date,
// type or content type members, since nothing was asked to be proved, and feedDiscovery is removed
// here even though it is true.
TEST(SourceJudgement, WithoutDateOperatorsNoDateIsNeeded) {
  const auto candidate = json(R"({"url":"https://a.test/x","feedDiscovery":true})");
  const Document page = document("https://a.test/x", "text/html", "<p>");
  auto judged = judge(candidate, page, nullptr, parsed_query("plain words"));
  ASSERT_TRUE(judged.has_value());
  EXPECT_EQ(to_sorted_json(*judged), R"({"url":"https://a.test/x"})");
}

}  // namespace
}  // namespace zendrik::web_research::verification

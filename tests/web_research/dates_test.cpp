// Dates of pages and feeds, the publication dates of structured data and
// the extensions of media types.
#include "web_research/verification.h"

#include "lib/json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace zendrik::web_research::verification {
namespace {

std::optional<std::string> written(const std::optional<Date>& date) {
  return date ? std::optional(date->to_string()) : std::nullopt;
}

TEST(SourceDate, ReadsIsoPrefixesAndHttpStyleDates) {
  const struct {
    std::string_view text;
    std::optional<std::string> date;
  } cases[] = {
      // An ISO date at the start; time and zone after it are ignored.
      {"2024-02-29T00:00:00Z", "2024-02-29"},
      {"2024-03-05", "2024-03-05"},
      {"2024-03-05 and then some", "2024-03-05"},
      {"2023-02-29", std::nullopt},
      {"2023-02-29T10:00:00Z", std::nullopt},
      {"2024-03", std::nullopt},
      {"29/02/2024", std::nullopt},
      // HTTP-style: optional weekday with a comma, day, month, year.
      {"Thu, 29 Feb 2024 08:00:00 +0000", "2024-02-29"},
      {"Tue, 05 Mar 2024 10:00:00 GMT", "2024-03-05"},
      {"29 FEB 2024", "2024-02-29"},
      {"5 mar 2024", "2024-03-05"},
      {"+5 mar +2024", "2024-03-05"},
      {"  5\tmar\n2024  ", "2024-03-05"},
      {"1 Jan 0999", "0999-01-01"},
      {"Thu 29 Feb 2024", std::nullopt},
      {"29 February 2024", std::nullopt},
      {"29 Fe 2024", std::nullopt},
      {"5 Mar 12024", std::nullopt},
      {"32 Mar 2024", std::nullopt},
      {"29 Feb 2023", std::nullopt},
      {"-5 Mar 2024", std::nullopt},
      {"5 Mar 20x4", std::nullopt},
      {"99999999999 Mar 2024", std::nullopt},
      {"Thu, 29 Feb", std::nullopt},
      {"", std::nullopt},
      // The first ten bytes end inside "т": not an ISO prefix, and the
      // HTTP form still reads the rest.
      {"Вторник, 05 Mar 2024", "2024-03-05"},
      {"xВторник, 05 Mar 2024", "2024-03-05"},
      {"2024-03-0ж", std::nullopt},
      {"2024-03-05ж", "2024-03-05"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written(date(c.text)), c.date) << c.text;
  }
}

TEST(SourceDate, SchemaDateTakesTheFirstArticleLikeObject) {
  const struct {
    std::string_view json;
    std::string_view property;
    std::optional<std::string> date;
  } cases[] = {
      {R"({"@type":"Article","datePublished":"2024-03-05T10:00:00Z"})", "datePublished",
       "2024-03-05"},
      {R"({"@type":"Article","datePublished":"2024-03-05"})", "dateModified", std::nullopt},
      // "@graph" inside an array of structured-data blocks.
      {R"([{"@type":"Organization"},
           {"@context":"https://schema.org","@graph":[{"@type":"WebSite"},
             {"@type":"NewsArticle","datePublished":"2024-01-02"}]}])",
       "datePublished", "2024-01-02"},
      // "@graph" is searched before the object's own date.
      {R"({"@type":"WebPage","dateModified":"2020-01-01",
           "@graph":{"@type":"BlogPosting","dateModified":"2024-06-07"}})",
       "dateModified", "2024-06-07"},
      {R"({"@type":"WebPage","dateModified":"2020-01-01","@graph":[{"@type":"Thing"}]})",
       "dateModified", "2020-01-01"},
      // In an array the first result wins.
      {R"([{"@type":"Report","datePublished":"2021-05-06"},
           {"@type":"Article","datePublished":"2022-05-06"}])",
       "datePublished", "2021-05-06"},
      {R"([{"@type":"Article","datePublished":"not a date"},
           {"@type":"Article","datePublished":"2022-05-06"}])",
       "datePublished", "2022-05-06"},
      // The last segment of "@type" decides, as text or in an array.
      {R"({"@type":"https://schema.org/Article","datePublished":"2024-03-05"})", "datePublished",
       "2024-03-05"},
      {R"({"@type":["Thing","http://schema.org/TechArticle"],"datePublished":"Tue, 05 Mar 2024"})",
       "datePublished", "2024-03-05"},
      {R"({"@type":["ScholarlyArticle"],"datePublished":"2024-03-05"})", "datePublished",
       "2024-03-05"},
      {R"({"@type":"Product","datePublished":"2024-03-05"})", "datePublished", std::nullopt},
      {R"({"@type":"https://schema.org/Article/Product","datePublished":"2024-03-05"})",
       "datePublished", std::nullopt},
      {R"({"@type":"article","datePublished":"2024-03-05"})", "datePublished", std::nullopt},
      {R"({"@type":["Thing",7],"datePublished":"2024-03-05"})", "datePublished", std::nullopt},
      {R"({"@type":{"name":"Article"},"datePublished":"2024-03-05"})", "datePublished",
       std::nullopt},
      {R"({"datePublished":"2024-03-05"})", "datePublished", std::nullopt},
      {R"({"@type":"Article","datePublished":20240305})", "datePublished", std::nullopt},
      {R"("2024-03-05")", "datePublished", std::nullopt},
  };
  for (const auto& c : cases) {
    auto json = parse_json(c.json);
    ASSERT_TRUE(json.has_value()) << c.json;
    EXPECT_EQ(written(schema_date(*json, c.property)), c.date) << c.json;
  }
}

TEST(SourceDate, MediaTypesNameTheirExtensionsExactly) {
  using List = std::vector<std::string_view>;
  const struct {
    std::string_view media_type;
    List extensions;
  } cases[] = {
      {"text/plain", {"txt", "md", "log"}},
      {"application/xhtml+xml", {"html", "htm", "xhtml"}},
      {"application/gzip", {"gz", "tar.gz"}},
      {"application/x-zip-compressed", {"zip"}},
      {"image/jpeg", {"jpg", "jpeg"}},
      {"application/vnd.openxmlformats-officedocument.presentationml.presentation", {"pptx"}},
      {"video/webm", {"webm"}},
      {"application/octet-stream", {}},
      {"", {}},
      // The caller cuts parameters and folds case; the table does not.
      {"Text/Plain", {}},
      {"text/plain; charset=utf-8", {}},
      {" text/plain", {}},
      {"text/plai", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mime_extensions(c.media_type), c.extensions) << c.media_type;
  }
}

}  // namespace
}  // namespace zendrik::web_research::verification

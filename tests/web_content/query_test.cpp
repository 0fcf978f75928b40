// Reading search queries: tokens, operator values, the refusals and what
// the search tool reports of the operators.
#include "web_content/query.h"

#include "lib/json.h"

#include "web_content/parsed_query.h"

#include <gtest/gtest.h>

namespace zendrik::web_content {
namespace {

// Compares the whole message, so changing a text means changing it here too. The first site:
// message is for a missing or unreadable host, the second for a value with extra parts such as a
// port, query, fragment or user. Sizes must fit 32 bits: 4294967296 is one too many. Both date
// bounds are exclusive, so after:9999-12-31 has no next day, and January 31 to February 1 leaves
// no day between. Operators that only narrow by date or size are no search on their own.
TEST(SearchQueryParse, RefusesWithTheTextForEachFault) {
  const struct {
    std::string query;
    std::string_view error;
  } cases[] = {
      {"say \"hi", "незакрытая кавычка в поисковом запросе"},
      {"say \\\\\"hi there", "незакрытая кавычка в поисковом запросе"},
      {"cats site:", "site: требует домен или домен/путь"},
      {"cats site:http://", "site: требует домен или домен/путь"},
      {"cats site:exa%zzmple.com", "site: требует домен или домен/путь"},
      {"cats site:example.com:8080", "site: требует домен или домен/путь без параметров и порта"},
      {"cats site:example.com?q=1", "site: требует домен или домен/путь без параметров и порта"},
      {"cats site:example.com#top", "site: требует домен или домен/путь без параметров и порта"},
      {"cats site:user@example.com", "site: требует домен или домен/путь без параметров и порта"},
      {"cats -site:ftp://example.com", "site: требует домен или домен/путь без параметров и порта"},
      {"cats ext:tar..gz", "filetype: требует расширение файла, например pdf или tar.gz"},
      {"cats filetype:pdf.", "filetype: требует расширение файла, например pdf или tar.gz"},
      {"cats filetype:...", "filetype: требует расширение файла, например pdf или tar.gz"},
      {"cats filetype:p-f", "filetype: требует расширение файла, например pdf или tar.gz"},
      {"cats filetype:" + std::string(41, 'a'),
       "filetype: требует расширение файла, например pdf или tar.gz"},
      {"cats after:2023-02-29", "неверная дата «2023-02-29»: используйте YYYY-MM-DD"},
      {"cats before:2024-1-05", "неверная дата «2024-1-05»: используйте YYYY-MM-DD"},
      {"cats imagesize:1920", "imagesize: требует точный размер, например 1920x1080"},
      {"cats imagesize:x1080", "неверный размер imagesize:"},
      {"cats imagesize:1920x", "неверный размер imagesize:"},
      {"cats imagesize:1920x1080x2", "неверный размер imagesize:"},
      {"cats imagesize:\"1920 x 1080\"", "неверный размер imagesize:"},
      {"cats imagesize:4294967296x1", "неверный размер imagesize:"},
      {"cats imagesize:-1x1", "неверный размер imagesize:"},
      {"cats imagesize:0x1080", "размер imagesize: должен быть больше нуля"},
      {"cats imagesize:1x2 imagesize:2x1", "указаны разные размеры imagesize:"},
      {"after:2024", "добавьте слова для поиска"},
      {"after:2020 before:2024 imagesize:1x1", "добавьте слова для поиска"},
      {"", "добавьте слова для поиска"},
      {" \u3000 ", "добавьте слова для поиска"},
      {"cats after:9999-12-31", "дата выходит за поддерживаемый календарный диапазон"},
      {"cats before:0001-01-01", "дата выходит за поддерживаемый календарный диапазон"},
      {"cats after:2024-01-31 before:2024-02-01", "между after: и before: нет ни одного дня"},
      {"cats after:2023-12-31 before:2023-12-31", "между after: и before: нет ни одного дня"},
  };
  for (const auto& c : cases) {
    auto query = SearchQuery::parse(c.query);
    // Stops the test if the query parsed, because the next line reads the error, which exists only
    // on failure.
    ASSERT_FALSE(query.has_value()) << c.query;
    EXPECT_EQ(query.error(), c.error) << c.query;
  }
}

// Unicode blanks separate tokens like ordinary ones, and each run becomes one space, but blanks
// inside quotes stay as they are. An escaped quote opens nothing, while a quote after an escaped
// backslash does. Excluded words are stored in lower case and without quotes, though the text
// keeps their spelling. A lone "-", an empty quoted word and a double dash exclude nothing.
TEST(SearchQueryParse, SplitsTokensAtBlanksOutsideQuotes) {
  const struct {
    std::string_view query, text;
    std::vector<std::string> excluded;
  } cases[] = {
      {"a\u00A0b\u3000c\u2003d\te\n", "a b c d e", {}},
      {"  \"big  cats\"   -\"Small DOGS\" ", "\"big  cats\" -\"Small DOGS\"", {"small dogs"}},
      {"say \\\"hi there", "say \\\"hi there", {}},
      {"a\\\\ \"b c\"", "a\\\\ \"b c\"", {}},
      {"-ÉCOLE --double - -\"\" x", "-ÉCOLE --double - -\"\" x", {"école"}},
      {"-filetype:pdf report", "-filetype:pdf report", {"filetype:pdf"}},
      {"-Straße:x", "-Straße:x", {"straße:x"}},
      {":colon first", ":colon first", {}},
      {"unknown:key", "unknown:key", {}},
  };
  for (const auto& c : cases) {
    const SearchQuery query = parsed_query(c.query);
    EXPECT_EQ(query.text, c.text) << c.query;
    EXPECT_EQ(query.excluded_words, c.excluded) << c.query;
  }
}

TEST(SearchQueryParse, ReadsOperatorValues) {
  const struct {
    std::string query, text;
    std::vector<Site> sites, excluded_sites;
    std::vector<std::string> file_types;
  } cases[] = {
      {"docs SITE:www.www.Example.COM/Docs/",
       "docs SITE:example.com/Docs",
       {{"example.com", "/Docs"}},
       {},
       {}},
      {"docs site:https://www.www.example.com",
       "docs site:example.com",
       {{"example.com", ""}},
       {},
       {}},
      {"docs site:\"example.com.\" site:example.com:443/a//",
       "docs site:example.com site:example.com/a",
       {{"example.com", ""}, {"example.com", "/a"}},
       {},
       {}},
      {"docs -site:пример.рф -Site:http://b.org/x",
       "docs -site:xn--e1afmkfd.xn--p1ai -Site:b.org/x",
       {},
       {{"xn--e1afmkfd.xn--p1ai", ""}, {"b.org", "/x"}},
       {}},
      {"report ext:.PDF filetype:Tar.GZ ext:pdf",
       "report filetype:pdf filetype:tar.gz filetype:pdf",
       {},
       {},
       {"pdf", "tar.gz", "pdf"}},
      {"x filetype:" + std::string(40, 'a'),
       "x filetype:" + std::string(40, 'a'),
       {},
       {},
       {std::string(40, 'a')}},
  };
  for (const auto& c : cases) {
    const SearchQuery query = parsed_query(c.query);
    EXPECT_EQ(query.text, c.text) << c.query;
    EXPECT_EQ(query.sites, c.sites) << c.query;
    EXPECT_EQ(query.excluded_sites, c.excluded_sites) << c.query;
    EXPECT_EQ(query.file_types, c.file_types) << c.query;
  }
}

// Repeated bounds narrow the range: the latest after: and the earliest before: win, whatever their
// order. A partial date means its first day, so after:2020, after:2021-06 and after:2019-12-31
// give 2021-06-01. Repeating one size is allowed when the numbers agree, even if one is written
// with a plus or with "×". The largest side is 4294967295, the top of 32 bits.
TEST(SearchQueryParse, ReadsImageSizesAndDateBounds) {
  const struct {
    std::string_view query;
    std::optional<ImageSize> size;
    std::optional<std::string> after, before;
  } cases[] = {
      {"cats imagesize:1920X1080", ImageSize{1920, 1080}, {}, {}},
      {"cats imagesize:+640\u00D7480 imagesize:640x480", ImageSize{640, 480}, {}, {}},
      {"cats imagesize:4294967295x1", ImageSize{4294967295u, 1}, {}, {}},
      {"cats after:2020 after:2021-06 after:2019-12-31", {}, "2021-06-01", {}},
      {"cats before:2024-02-29 before:2025 before:2024-03", {}, {}, "2024-02-29"},
      {"cats after:0001-01-01 before:9999-12-31", {}, "0001-01-01", "9999-12-31"},
      {"cats AFTER:\"2024-01-30\" before:2024-02-01", {}, "2024-01-30", "2024-02-01"},
  };
  for (const auto& c : cases) {
    const SearchQuery query = parsed_query(c.query);
    // Size and date operators leave the text once read, unlike site: and filetype:, which stay in
    // it.
    EXPECT_EQ(query.text, "cats") << c.query;
    EXPECT_EQ(query.image_size, c.size) << c.query;
    // Turned into strings so that a failure prints readable dates. Both branches need the same
    // optional type, and an unset bound must equal an empty expectation.
    EXPECT_EQ(query.after ? std::optional(query.after->to_string()) : std::nullopt, c.after)
        << c.query;
    EXPECT_EQ(query.before ? std::optional(query.before->to_string()) : std::nullopt, c.before)
        << c.query;
  }
}

// All seven keys are present even for a plain query: lists are empty and single values are null.
// The comparison is on the JSON text, so the order of keys counts too. Values appear as parsed,
// not as typed: "after:2024" is reported as "2024-01-01".
TEST(SearchQueryFilters, ReportsEveryOperatorKey) {
  const struct {
    std::string_view query, json;
  } cases[] = {
      {"plain words",
       R"({"sites":[],"excludedSites":[],"filetypes":[],"exclude":[],"after":null,"before":null,"imageSize":null})"},
      {"a site:www.Example.com/docs/ -site:ads.example.com ext:PDF -Spam -\"Бесплатно Сейчас\" "
       "after:2024 before:2025-06-15 imagesize:800x600",
       R"({"sites":["example.com/docs"],"excludedSites":["ads.example.com"],"filetypes":["pdf"],)"
       R"("exclude":["spam","бесплатно сейчас"],"after":"2024-01-01","before":"2025-06-15","imageSize":"800x600"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_json(parsed_query(c.query).filters()), c.json) << c.query;
  }
}

// Both bounds are exclusive, so the range starts a day after one and ends a day before the other,
// across month ends and leap days: before:2024-03-01 ends on 2024-02-29. Without after: it starts
// at 0001-01-01, without before: it ends today, and without both there is no range.
TEST(SearchQueryDateRange, RunsFromTheDayAfterToTheDayBefore) {
  // A fixed day keeps the results independent of the clock. It lies before 2030, so after:2030
  // shows that an open range never ends before it starts: both ends become 2030-01-02.
  const Date today{2026, 12, 12};
  const struct {
    std::string_view query;
    std::optional<std::string> range;
  } cases[] = {
      {"cats", std::nullopt},
      {"cats after:2030", "2030-01-02..2030-01-02"},
      {"cats before:2024", "0001-01-01..2023-12-31"},
      {"cats after:2024-01-30 before:2024-02-01", "2024-01-31..2024-01-31"},
      {"cats after:2023-12-31 before:2024-03-01", "2024-01-01..2024-02-29"},
      {"cats after:2026-12-01", "2026-12-02..2026-12-12"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parsed_query(c.query).date_range(today), c.range) << c.query;
  }
}

TEST(SearchQuerySiteRoots, TakesTheFirstTwoSites) {
  EXPECT_EQ(
      SearchQuery::site_roots(parsed_query("x site:a.org site:www.b.org/docs/ site:c.org").sites),
      (std::vector<std::string>{"https://a.org/", "https://b.org/docs/"}));
  EXPECT_TRUE(SearchQuery::site_roots({}).empty());
}

}  // namespace
}  // namespace zendrik::web_content

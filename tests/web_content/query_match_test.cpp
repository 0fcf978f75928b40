// Judging results by a query: sites, file types, excluded words, language
// and relevance.
#include "web_content/query.h"

#include "http/url.h"
#include "web_content/parsed_query.h"

#include <gtest/gtest.h>

namespace zendrik::web_content {
namespace {

// A host matches when it is equal or ends with the site after a dot, so "badexample.com" fails
// although its last letters fit. An empty path covers the whole host. Otherwise the path must end
// or continue with a slash right after the prefix: "/docs/x" fits, "/docs2" does not. Hosts ignore
// letter case, paths do not.
TEST(SiteMatches, HostOrSubdomainAndPathBoundary) {
  const Site docs{"example.com", "/docs"};
  const Site whole{"example.com", ""};
  const struct {
    const Site& site;
    std::string_view url;
    bool matches;
  } cases[] = {
      {whole, "https://example.com/", true},
      {whole, "https://www.www.example.com./x", true},
      {whole, "https://api.EXAMPLE.com/x", true},
      {whole, "https://badexample.com/", false},
      {whole, "https://example.com.evil.org/", false},
      {whole, "https://example.org/", false},
      {docs, "https://example.com/docs", true},
      {docs, "https://example.com/docs/x", true},
      {docs, "https://sub.example.com/docs/", true},
      {docs, "https://example.com/docs2", false},
      {docs, "https://example.com/Docs/x", false},
      {docs, "https://example.com/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.site.matches(http::parse_url(c.url).value()), c.matches) << c.url;
  }
}

// A file name in the path or in a file, filename or download parameter must end with a dot and the
// extension, after decoding and without regard to case. Parameters such as type, format and ext
// are compared whole, so "pdfx" and "application/pdf" fail. A plus in the path is a literal
// character, which is why "b.pdf+" is no match.
TEST(FileMatches, ByPathFileParameterOrTypeParameter) {
  const struct {
    std::string_view url, extension;
    bool matches;
  } cases[] = {
      {"https://x.org/a/Report.PDF", "pdf", true},
      {"https://x.org/a/report%2Epdf", "pdf", true},
      {"https://x.org/a/b.tar.gz", "tar.gz", true},
      {"https://x.org/a/b.tar.gz", "gz", true},
      {"https://x.org/a/pdf", "pdf", false},
      {"https://x.org/a/b.pdf+", "pdf", false},
      {"https://x.org/get?file=Report.PDF", "pdf", true},
      {"https://x.org/get?FileName=a%2Fb.pdf", "pdf", true},
      {"https://x.org/get?download=a.pdf&x=1", "pdf", true},
      {"https://x.org/get?name=a.pdf", "pdf", false},
      {"https://x.org/get?type=PDF", "pdf", true},
      {"https://x.org/get?Format=pdf", "pdf", true},
      {"https://x.org/get?ext=pdfx", "pdf", false},
      {"https://x.org/get?type=application/pdf", "pdf", false},
      {"https://x.org/a.pdf.html", "pdf", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_matches(http::parse_url(c.url).value(), c.extension), c.matches)
        << c.url << " / " << c.extension;
  }
}

TEST(AllowsInner, AppliesSitesFileTypesAndExcludedWords) {
  // The excluded site lies inside the allowed one, so ads.example.com shows that exclusion wins.
  // The two excluded words cover Latin and Cyrillic text.
  const SearchQuery query =
      parsed_query("q site:example.com -site:ads.example.com ext:pdf -spam -кот");
  // When the second URL parses, it decides the file type in place of the first; "not a url" falls
  // back to the first. It need not belong to the allowed site, but its text is searched for
  // excluded words. Those match only as whole words, where letters, digits and underscores all
  // continue a word: "spam_x" and "spam2" pass, "«Кот»" does not. The search must go on after a
  // hit inside a longer word, as "antispam, then spam." shows.
  const struct {
    std::string_view url;
    std::optional<std::string_view> second;
    std::string_view title, snippet;
    bool check_file_types, allowed;
  } cases[] = {
      {"https://example.com/a.pdf", {}, "Title", "Text", true, true},
      {"https://docs.example.com/a.pdf", {}, "", "", true, true},
      {"https://other.org/a.pdf", {}, "", "", true, false},
      {"https://ads.example.com/a.pdf", {}, "", "", true, false},
      {"https://example.com/a.html", {}, "", "", true, false},
      {"https://example.com/a.html", {}, "", "", false, true},
      {"https://example.com/page", "https://cdn.org/img.pdf", "", "", true, true},
      {"https://example.com/a.pdf", "https://cdn.org/img.png", "", "", true, false},
      {"https://example.com/a.pdf", "not a url", "", "", true, true},
      {"https://user@example.com/a.pdf", {}, "", "", true, false},
      {"ftp://example.com/a.pdf", {}, "", "", true, false},
      {"not a url", {}, "", "", false, false},
      {"https://example.com/a.pdf", {}, "No SPAM here", "", true, false},
      {"https://example.com/a.pdf", {}, "antispam spammer spam_x", "", true, true},
      {"https://example.com/a.pdf", {}, "antispam, then spam.", "", true, false},
      {"https://example.com/spam/a.pdf", {}, "", "", true, false},
      {"https://example.com/a.pdf", {}, "spam2 2spam ²spam", "", true, true},
      {"https://example.com/a.pdf", {}, "", "котик и кот", true, false},
      {"https://example.com/a.pdf", {}, "", "котик и скот", true, true},
      {"https://example.com/a.pdf", {}, "", "«Кот»", true, false},
      {"https://example.com/a.pdf", "https://example.com/spam.pdf", "", "", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(query.allows_inner(c.url, c.second, c.title, c.snippet, c.check_file_types),
              c.allowed)
        << c.url << " | " << c.second.value_or("-") << " | " << c.title << " | " << c.snippet;
  }
  // With no operators in the query nothing is filtered, even when file types are checked.
  EXPECT_TRUE(parsed_query("anything").allows_inner("http://x.org/", {}, "", "", true));
}

// Russian needs more Cyrillic than Latin letters: "история hello" has 7 against 5, while "abc где"
// ties at 3 and stays English, as does text without letters. Operators and excluded words do not
// count; otherwise the 6 letters of "-котики" would outweigh the 5 of "hello".
TEST(QueryLanguage, CountsCyrillicAgainstLatinLettersOfPlainWords) {
  const struct {
    std::string_view text, language;
  } cases[] = {
      {"история hello", "ru"}, {"site:пример.рф hello", "en"},
      {"-котики hello", "en"}, {"abc где", "en"},
      {"1234 ?!", "en"},       {"", "en"},
      {"ёжик", "ru"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SearchQuery::query_language(c.text), c.language) << c.text;
  }
}

TEST(Relevance, CountsWordsAndFiveCharacterStems) {
  // Quotes are removed and letters lowered. Common words, operators, excluded words and the
  // two-letter "ок" drop out, leaving only words that say something about the topic.
  EXPECT_EQ(
      SearchQuery::relevance_words("How to find \"PostgreSQL\" the EXTENSIONS -spam site:x.org ок"),
      (std::vector<std::string>{"postgresql", "extensions"}));
  EXPECT_EQ(SearchQuery::relevance_words("Ёлки для что ёлка"),
            (std::vector<std::string>{"ёлки", "ёлка"}));

  // The stem "insta" of "installing" is found in "Installation" and "postgresql" is found too, but
  // "extensions" is not, which makes 2 of 3 words. The URL counts as text as well, so a path alone
  // can score.
  const SearchQuery postgres = parsed_query("installing postgresql extensions");
  EXPECT_EQ(postgres.relevance("https://unrelated.example/page", "Installation of PostgreSQL", ""),
            2u);
  EXPECT_TRUE(
      postgres.relevant("https://unrelated.example/page", "Installation of PostgreSQL", ""));
  EXPECT_EQ(postgres.relevance("https://x.org/postgresql+extensions", "", ""), 2u);
  EXPECT_FALSE(postgres.relevant("https://x.org/", "Unrelated", "nothing"));

  // A stem counts in characters: "устан" is five Cyrillic letters.
  const SearchQuery russian = parsed_query("установка драйверов");
  // "устан" is found in "Установить" and "драйв" in "драйвер". Cutting at five bytes instead would
  // split a letter, since each of these takes two bytes in UTF-8.
  EXPECT_EQ(russian.relevance("https://x.org/", "Установить драйвер", ""), 2u);
  // The escaped path decodes to "устан", so the URL has to be decoded before stems are looked up.
  EXPECT_EQ(russian.relevance("https://x.org/%D1%83%D1%81%D1%82%D0%B0%D0%BD", "", ""), 1u);

  // One hit out of four words is too few and two are enough, so a single shared word does not make
  // a result relevant to a longer query.
  const SearchQuery four = parsed_query("rust async runtime tokio");
  EXPECT_FALSE(four.relevant("https://x.org/", "Rust book", ""));
  EXPECT_TRUE(four.relevant("https://x.org/", "Rust and tokio", ""));
  // A query of filler words alone leaves nothing to judge by. It scores 1 and counts as relevant
  // even though the result contains none of its words, so such a query does not lose all its
  // results.
  EXPECT_EQ(parsed_query("the and how").relevance("https://x.org/", "", ""), 1u);
  EXPECT_TRUE(parsed_query("a an").relevant("https://x.org/", "", ""));
}

}  // namespace
}  // namespace zendrik::web_content

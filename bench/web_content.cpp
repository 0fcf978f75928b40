// Page decoding and extraction against the least work that does the same
// job, measured in the same run, rounds alternated:
//   (a) extract of a generated 3 MiB article (headings, paragraphs, lists,
//       tables, 2,000 links, Cyrillic text, a JSON-LD block) against
//       gumbo_parse of the same bytes plus a walk gathering its text nodes:
//       p50 <= 1.5 x;
//   (b) extract of deep nests (100,000 <div> with a word in each, 20,000
//       <b>, 5,000 <table><tr><td><b>) against extract of the same tags as
//       siblings (the same bytes, nothing nested): p50 <= 3 x;
//   (c) decode of 5 MiB of windows-1251 and of gb18030 against one
//       ucnv_convert call on the same bytes: p50 <= 1.3 x.
//   web_content [--rounds N]
#include <gumbo.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/figures.h"
#include "web_content/decode.h"
#include "web_content/extract.h"

using namespace zendrik;
using Clock = std::chrono::steady_clock;

namespace {

// Gathers the size of each result, and main prints a value derived from it at the end, so the
// compiler can't drop the measured work as unused.
std::size_t sink = 0;

// Adds whole sections until the body alone reaches `target_bytes`, so the page comes out somewhat
// larger: the last section overshoots and the head, navigation and footer come on top.
std::string article_page(std::size_t target_bytes) {
  const std::string words[] = {"река",  "север",  "долина", "мельница", "мост",    "весна",
                               "river", "valley", "bridge", "снег",     "деревня", "путь"};
  std::string body;
  // `word` is captured by reference and runs on across calls, so sentences don't all start alike:
  // after a first sentence of 30 words from the list of 12, the next starts at index 6.
  std::size_t word = 0, links = 0, section = 0;
  const auto sentence = [&](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? " " : "") + words[word++ % std::size(words)];
    return text + ".";
  };
  while (body.size() < target_bytes) {
    body += fmt::format("<h2>Раздел {}</h2>\n", ++section);
    for (int p = 0; p < 4; ++p) {
      body += "<p>" + sentence(30) + " ";
      // One link per paragraph and four paragraphs per section, so the links, numbered 0 to 1999,
      // are used up after 500 sections; later paragraphs have none.
      if (links < 2000) {
        body += fmt::format("<a href=\"/articles/{}\">ссылка {}</a> ", links, links);
        ++links;
      }
      body += "<b>" + sentence(5) + "</b> " + sentence(20) + "</p>\n";
    }
    body += "<ul>";
    for (int i = 0; i < 5; ++i) body += "<li>" + sentence(8) + "</li>";
    body += "</ul>\n<table><tr><th>Год</th><th>Значение</th></tr>";
    for (int i = 0; i < 4; ++i) body += fmt::format("<tr><td>{}</td><td>{}</td></tr>", 2000 + i, i);
    body += "</table>\n";
  }
  return "<!doctype html><html><head><title>Статья</title>"
         "<script type=\"application/ld+json\">{\"@type\":\"Article\",\"headline\":\"Статья\","
         "\"articleBody\":\"" +
         sentence(200) + "\"}</script></head><body><nav>Меню</nav><article>" + body +
         "</article><footer>Подвал</footer></body></html>";
}

// The reference walk: every text node's text gathered, nothing else.
std::size_t gumbo_text(const std::string& html) {
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  std::string text;
  // An explicit stack instead of recursion, so a deeply nested page can't exhaust the call stack.
  std::vector<const GumboNode*> stack{output->root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
      const GumboVector& children = node->v.element.children;
      // Pushed last to first so that the first child is popped first and the text comes out in
      // document order. Testing before the decrement lets the unsigned index stop at zero and
      // handles a node without children.
      for (unsigned int i = children.length; i-- > 0;)
        stack.push_back(static_cast<const GumboNode*>(children.data[i]));
    } else if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
               node->type == GUMBO_NODE_CDATA) {
      text += node->v.text.text;
    }
  }
  // The nodes and their strings belong to `output`, so the text had to be copied out before this
  // call.
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return text.size();
}

// A nest of `count` copies of open + word + close, and the same parts as
// siblings: the same bytes, in another order.
struct Nest {
  std::string label;
  std::string nested;
  std::string siblings;
};
// With count 2, "<b>", "</b>" and no word, `nested` is "<body><b><b></b></b></body>" and
// `siblings` is "<body><b></b><b></b></body>". `close` must list its tags innermost first when
// `open` holds several.
Nest nest(std::string label, int count, std::string open, std::string close, bool word) {
  Nest result{std::move(label), "<body>", "<body>"};
  for (int i = 0; i < count; ++i) {
    const std::string w = word ? fmt::format("w{} ", i) : std::string();
    result.nested += open + w;
    result.siblings += open + w + close;
  }
  for (int i = 0; i < count; ++i) result.nested += close;
  result.nested += "</body>";
  result.siblings += "</body>";
  return result;
}

// At least `target_bytes` of text in the encoding, cut there: Cyrillic and
// Latin for windows-1251, with Chinese for gb18030.
std::string encoded(const char* converter, std::size_t target_bytes) {
  const bool chinese = std::strcmp(converter, "gb18030") == 0;
  const std::string unit = chinese ? "Северная река; 北方的河流穿过山谷，冬天结冰。 The river. "
                                   : "Северная река течёт через долину. The river runs. ";
  std::string utf8;
  std::string out;
  // Starts from twice the target because a Cyrillic letter takes two bytes in UTF-8 but one in
  // windows-1251. The ASCII part shrinks less, so the first pass normally suffices; otherwise the
  // source text doubles.
  for (std::size_t want = target_bytes * 2; out.size() < target_bytes; want *= 2) {
    while (utf8.size() < want) utf8 += unit;
    // Two bytes of output per byte of UTF-8 is the worst case: a two-byte character can become
    // four bytes in gb18030.
    out.assign(utf8.size() * 2 + 16, '\0');
    UErrorCode error = U_ZERO_ERROR;
    const int32_t length =
        ucnv_convert(converter, "UTF-8", out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                     static_cast<int32_t>(utf8.size()), &error);
    // On an error the returned length may exceed what was written, so nothing of that pass is
    // kept.
    out.resize(U_SUCCESS(error) ? static_cast<std::size_t>(length) : 0);
  }
  // In gb18030 this cut may split the last character; both sides of the comparison get the same
  // broken tail.
  out.resize(target_bytes);
  return out;
}

struct Pair {
  bench::Latency ours;
  bench::Latency reference;
};

// Runs each side once untimed as a warm-up, then times them in turn, so a slow spell of the
// machine falls on both. `rounds` must be at least 1 for there to be samples.
Pair alternate(int rounds, const std::function<void()>& ours,
               const std::function<void()>& reference) {
  std::vector<double> a, b;
  ours();
  reference();
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    ours();
    a.push_back(bench::ms_since(start));
    start = Clock::now();
    reference();
    b.push_back(bench::ms_since(start));
  }
  return {bench::latency(a), bench::latency(b)};
}

// The unrounded ratio is compared with the goal: 1.504 is printed as 1.50 x yet misses a goal of
// 1.5.
bool judge(const std::string& what, const Pair& pair, double goal) {
  const double ratio = bench::ratio(pair.ours.p50, pair.reference.p50);
  return bench::print_target(what + " p50 / reference p50", fmt::format("{:.2f} x", ratio),
                             fmt::format("<= {:.1f} x", goal), ratio <= goal,
                             {pair.ours, pair.reference});
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 15;
  // Stopping one short of the end guarantees that a value follows the option; a trailing
  // "--rounds" is ignored. Zero, negative or non-numeric values become 1 round.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
  bool all_met = true;

  const std::string article = article_page(3u << 20);
  std::printf("(a) a %.1f MiB article, %d rounds\n", article.size() / 1048576.0, rounds);
  const Pair extraction = alternate(
      rounds,
      [&] {
        const auto page = web_content::extract(article, "https://news.example/a/1");
        sink += page.text.size() + page.links.size();
      },
      [&] { sink += gumbo_text(article); });
  bench::print_latency("extract", extraction.ours);
  bench::print_latency("gumbo_parse + text walk", extraction.reference);
  // `&=` always evaluates its right side, so a missed goal doesn't keep later rows from being
  // measured and printed.
  all_met &= judge("article extract", extraction, 1.5);

  // Each copy in the last nest opens four tags, so its 5,000 copies put 20,000 tags inside one
  // another.
  const Nest nests[] = {nest("100,000 nested <div>", 100'000, "<div>", "</div>", true),
                        nest("20,000 nested <b>", 20'000, "<b>", "</b>", false),
                        nest("5,000 <table><tr><td><b> nests", 5'000, "<table><tr><td><b>",
                             "</b></td></tr></table>", false)};
  for (const auto& n : nests) {
    std::printf("\n(b) %s, %d rounds\n", n.label.c_str(), rounds);
    const Pair pair = alternate(
        rounds, [&] { sink += web_content::extract(n.nested, "https://s.example/").text.size(); },
        [&] { sink += web_content::extract(n.siblings, "https://s.example/").text.size(); });
    bench::print_latency("extract, nested", pair.ours);
    bench::print_latency("extract, siblings", pair.reference);
    all_met &= judge(n.label, pair, 3.0);
  }

  for (const char* name : {"windows-1251", "gb18030"}) {
    const std::string bytes = encoded(name, 5u << 20);
    const std::string content_type = std::string("text/html; charset=") + name;
    // Room for three UTF-8 bytes per input byte, allocated once outside the timed call, so the
    // reference pays only for the conversion.
    std::string target(bytes.size() * 3 + 16, '\0');
    std::printf("\n(c) %.1f MiB of %s, %d rounds\n", bytes.size() / 1048576.0, name, rounds);
    const Pair pair = alternate(
        rounds, [&] { sink += web_content::decode(bytes, content_type).size(); },
        [&] {
          // Reset for each call, since ICU functions return at once when handed an error code that
          // already holds a failure.
          UErrorCode error = U_ZERO_ERROR;
          sink += static_cast<std::size_t>(
              ucnv_convert("UTF-8", name, target.data(), static_cast<int32_t>(target.size()),
                           bytes.data(), static_cast<int32_t>(bytes.size()), &error));
        });
    bench::print_latency("decode", pair.ours);
    bench::print_latency("ucnv_convert", pair.reference);
    all_met &= judge(std::string("decode ") + name, pair, 1.3);
  }
  std::printf("(checksum %zu)\n", sink % 7);
  return all_met ? 0 : 1;
}

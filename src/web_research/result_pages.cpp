/*
 * Turns the result pages of DuckDuckGo, Bing and Bing Images into uniform JSON items. The two text
 * engines are parsed into a tree, selectors pick the results, and one helper per engine builds an
 * item or gives nothing for a result it cannot use. The image page is instead cut at its list ends
 * and scanned tag by tag, since its data sits in an attribute as JSON. The three entry points
 * first look for a block marker, and treat an empty list as an answer only if the page itself says
 * nothing was found; otherwise they return an error text.
 */
#include "web_research/result_pages.h"

#include "lib/json.h"
#include "platform/text.h"
#include "web_content/html_document.h"
#include "web_content/links.h"
#include "web_research/search_html.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

namespace zendrik::web_research {
namespace {

using web_content::Selector;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Accepts null and returns null above the topmost element, so calls can be nested without checks
// between them.
const GumboNode* parent_element(const GumboNode* node) {
  const GumboNode* parent = node ? node->parent : nullptr;
  return web_content::is_element(parent) ? parent : nullptr;
}

const GumboNode* next_sibling_element(const GumboNode* node) {
  if (node == nullptr || node->parent == nullptr) return nullptr;
  const GumboVector* siblings = web_content::children_of(node->parent);
  if (siblings == nullptr) return nullptr;
  // Text nodes, such as the white space between table rows, are siblings too and are stepped over.
  for (unsigned int i = node->index_within_parent + 1; i < siblings->length; ++i) {
    const auto* sibling = static_cast<const GumboNode*>(siblings->data[i]);
    if (web_content::is_element(sibling)) return sibling;
  }
  return nullptr;
}

// The elements inside `from` (not `from` itself) that match, in document order.
std::vector<const GumboNode*> inside(const GumboNode* from, const Selector& selector) {
  std::vector<const GumboNode*> found;
  web_content::walk(
      from,
      [&](const GumboNode* node) {
        if (node != from && web_content::is_element(node) && selector.matches(node)) {
          found.push_back(node);
        }
        return true;
      },
      [](const GumboNode*) {});
  return found;
}

std::string texts_of(const std::vector<const GumboNode*>& elements) {
  std::string text;
  for (const GumboNode* element : elements) text += web_content::text_content(element);
  return text;
}

boost::json::object text_item(std::string snippet, std::string title, std::string url) {
  boost::json::object item;
  item["snippet"] = snippet;
  item["title"] = title;
  item["url"] = url;
  return item;
}

std::string ddg_snippet(const GumboNode* anchor) {
  static const Selector kLiteAnchor(".result-link");
  static const Selector kLiteSnippet(".result-snippet");
  static const Selector kSnippet(".result__snippet");
  static const Selector kResult(".result");
  if (kLiteAnchor.matches(anchor)) {
    // On the lite page the snippet is not beside the link: from the anchor it goes up two
    // elements, then on to the next sibling element, and looks for the snippet in there.
    const GumboNode* row = next_sibling_element(parent_element(parent_element(anchor)));
    return row ? texts_of(inside(row, kLiteSnippet)) : std::string();
  }
  const GumboNode* scope = parent_element(anchor);
  // Climbs at most four ancestors, from the nearest outwards, and takes the first that holds a
  // snippet with visible text.
  for (int step = 0; step < 4 && scope != nullptr; ++step) {
    std::string text = texts_of(inside(scope, kSnippet));
    if (!platform::trim(text).empty()) return text;
    // The enclosing result is the last scope searched; climbing past it could pick up the snippet
    // of a neighbouring result.
    if (kResult.matches(scope)) break;
    scope = parent_element(scope);
  }
  // With no marked snippet found, the whole text of the element following the anchor's parent
  // stands in for it.
  const GumboNode* next = next_sibling_element(parent_element(anchor));
  return next ? web_content::text_content(next) : std::string();
}

// Gives nothing for an anchor without a usable address or visible title, so the caller skips it
// and goes on with the next.
std::optional<boost::json::object> ddg_item(const GumboNode* anchor) {
  const auto href = web_content::attribute_of(anchor, "href");
  if (!href) return std::nullopt;
  const auto url = web_content::result_url(*href);
  if (!url || contains(*url, std::string(kDuckDuckGoDomain) + "/y.js") ||
      !url->starts_with("http")) {
    return std::nullopt;
  }
  std::string title = platform::collapse_white_space(web_content::text_content(anchor));
  if (title.empty()) return std::nullopt;
  return text_item(platform::collapse_white_space(ddg_snippet(anchor)), std::move(title), *url);
}

std::optional<boost::json::object> bing_item(const GumboNode* result, std::string_view origin) {
  static const Selector kLink("h2 a[href]");
  static const Selector kParagraph(".b_caption p, p");
  const auto links = inside(result, kLink);
  if (links.empty()) return std::nullopt;
  // The selector demands an href, so the attribute is present and can be dereferenced.
  std::string href(*web_content::attribute_of(links.front(), "href"));
  // A root-relative link gets the engine's origin in front before it is resolved; without that it
  // would fail the "http" test below.
  if (href.starts_with("/")) href = std::string(origin) + href;
  const auto url = web_content::result_url(href);
  std::string title = platform::collapse_white_space(web_content::text_content(links.front()));
  if (!url || !url->starts_with("http") || title.empty()) return std::nullopt;
  // Matches come in document order, not selector order, so the first paragraph of the result wins
  // even when a caption paragraph follows it.
  const auto paragraphs = inside(result, kParagraph);
  std::string snippet =
      paragraphs.empty()
          ? std::string()
          : platform::collapse_white_space(web_content::text_content(paragraphs.front()));
  return text_item(std::move(snippet), std::move(title), *url);
}

// Compares whole class words, where a substring search would also accept "iuscx" for "iusc".
// Collapsing the white space first leaves single blanks as the only separators to split at.
bool has_class_word(std::string_view classes, std::string_view word) {
  const std::string words = platform::collapse_white_space(classes);
  for (std::size_t at = 0; at <= words.size();) {
    // For the last word find gives npos, which min turns into the length; `at` then becomes length
    // + 1 and the loop ends.
    const std::size_t end = std::min(words.find(' ', at), words.size());
    if (std::string_view(words).substr(at, end - at) == word) return true;
    at = end + 1;
  }
  return false;
}

std::optional<std::uint64_t> positive_number(std::string_view side) {
  side = platform::trim(side);
  if (side.starts_with('+')) side.remove_prefix(1);
  // One leading plus was dropped above; now only digits may remain. "+1920" gives 1920, while
  // "19.2", "-5" and an empty side give nothing.
  if (side.empty() || !std::ranges::all_of(side, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(side.data(), side.data() + side.size(), value);
  // from_chars reports a number too large for 64 bits as an error, so it is refused rather than
  // wrapped round.
  if (error != std::errc{} || value == 0) return std::nullopt;
  return value;
}

// "1920 × 1080" (or with "x"): width and height, both above zero.
std::optional<std::pair<std::uint64_t, std::uint64_t>> picture_size(std::string_view label) {
  constexpr std::string_view kTimes = "×";
  const std::size_t x = label.find('x');
  const std::size_t times = label.find(kTimes);
  // npos is the largest value, so min picks the separator that comes first, or npos when neither
  // is there.
  const std::size_t cut = std::min(x, times);
  if (cut == std::string_view::npos) return std::nullopt;
  // The sign "×" takes two bytes in UTF-8 and "x" one. In "1920 × 1080" the cut is at byte 5 and
  // the height side starts at byte 7; the blanks left on both sides are trimmed by
  // `positive_number`.
  const std::size_t after = cut + (cut == x ? 1 : kTimes.size());
  const auto width = positive_number(label.substr(0, cut));
  const auto height = positive_number(label.substr(after));
  if (!width || !height) return std::nullopt;
  return std::pair{*width, *height};
}

std::optional<std::string> public_string(const boost::json::object& tile, std::string_view name) {
  const auto* field = tile.if_contains(name);
  if (field == nullptr || !field->is_string()) return std::nullopt;
  return web_content::search::public_url(field->get_string());
}

std::string string_or_empty(const boost::json::object& tile, std::string_view name) {
  const auto* field = tile.if_contains(name);
  return field && field->is_string() ? std::string(field->get_string()) : std::string();
}

// One piece of an image page (up to a "</li>"): its first "iusc" tile with
// JSON metadata, and the first size label after it.
std::optional<boost::json::object> image_item(std::string_view piece) {
  // Shared by both loops below through `next_tag`: the size search resumes right after the tile's
  // tag and never looks back before it.
  std::size_t at = 0;
  auto next_tag = [&]() -> std::optional<std::string_view> {
    const std::size_t open = piece.find('<', at);
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t close = piece.find('>', open);
    // A tag without ">" runs to the end of the piece. `at` moves past what was returned, so the
    // loops finish.
    const std::size_t end = close == std::string_view::npos ? piece.size() : close + 1;
    at = end;
    return piece.substr(open, end - open);
  };

  std::optional<boost::json::object> tile;
  while (!tile) {
    const auto tag = next_tag();
    if (!tag) return std::nullopt;
    const auto classes = web_content::attribute(*tag, "class");
    if (!classes || !has_class_word(*classes, "iusc")) continue;
    const auto metadata = web_content::attribute(*tag, "m");
    if (!metadata) continue;
    auto parsed = parse_json(*metadata);
    // Metadata that is not a JSON object leaves `tile` empty, and the search goes on with the next
    // tag.
    if (parsed && parsed->is_object()) tile = std::move(parsed->as_object());
  }

  const auto image = public_string(*tile, "murl");
  const auto page = public_string(*tile, "purl");
  // An item needs both the picture's address and its page's; a missing thumbnail, description,
  // title or size only leaves a gap.
  if (!image || !page) return std::nullopt;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> size;
  while (!size) {
    const auto tag = next_tag();
    // Running out of tags is no failure here: the item is returned without width and height.
    if (!tag) break;
    const auto label = web_content::attribute(*tag, "aria-label");
    if (label) size = picture_size(*label);
  }
  boost::json::object item;
  // Members are added in byte order of their keys, which is why height and width stand apart.
  if (size) item["height"] = size->second;
  item["image"] = *image;
  item["snippet"] = string_or_empty(*tile, "desc");
  if (const auto thumbnail = public_string(*tile, "turl")) item["thumbnail"] = *thumbnail;
  item["title"] = string_or_empty(*tile, "t");
  item["url"] = *page;
  if (size) item["width"] = size->first;
  return item;
}

}  // namespace

[[nodiscard]] std::expected<ResultItems, std::string> ddg_results(std::string_view page) {
  // Tested before parsing, so that an access check is reported as such and not as an unreadable
  // page.
  if (has_block_marker(page)) return std::unexpected("DuckDuckGo запросил проверку доступа");
  const web_content::HtmlDocument document(page);
  ResultItems items;
  for (const GumboNode* anchor : document.all(Selector("a.result__a, a.result-link"))) {
    // The cap counts accepted items, so skipped anchors do not use it up.
    if (items.size() == kMaxResultsPerPage) break;
    if (auto item = ddg_item(anchor)) items.push_back(std::move(*item));
  }
  // No items and no sign of an empty answer means the markup was not understood. Returning an
  // empty list would pass that off as a search without results.
  if (items.empty() && !contains(page, "no-results") && !contains(page, "result--no-result") &&
      !contains(page, "No more results")) {
    return std::unexpected("не удалось прочитать выдачу DuckDuckGo");
  }
  return items;
}

[[nodiscard]] std::expected<ResultItems, std::string> bing_results(std::string_view page,
                                                                   std::string_view bing_origin) {
  if (has_block_marker(page)) return std::unexpected("Bing запросил проверку доступа");
  const web_content::HtmlDocument document(page);
  ResultItems items;
  for (const GumboNode* result : document.all(Selector(".b_algo"))) {
    if (items.size() == kMaxResultsPerPage) break;
    if (auto item = bing_item(result, bing_origin)) items.push_back(std::move(*item));
  }
  if (items.empty() && !contains(page, "b_no")) {
    return std::unexpected("не удалось прочитать выдачу Bing");
  }
  return items;
}

[[nodiscard]] std::expected<ResultItems, std::string> bing_image_results(std::string_view page) {
  if (has_block_marker(page)) return std::unexpected("Bing Images запросил проверку доступа");
  constexpr std::string_view kItemEnd = "</li>";
  ResultItems items;
  std::string_view rest = page;
  bool last = false;
  // The text after the final "</li>" is examined as well, and a page without any is handled as a
  // single piece.
  while (!last && items.size() < kMaxResultsPerPage) {
    const std::size_t end = rest.find(kItemEnd);
    last = end == std::string_view::npos;
    const std::string_view piece = last ? rest : rest.substr(0, end);
    // `piece` is a view of the page taken beforehand, so advancing `rest` does not change it.
    if (!last) rest.remove_prefix(end + kItemEnd.size());
    if (auto item = image_item(piece)) items.push_back(std::move(*item));
  }
  if (items.empty() && !contains(page, "no_results") && !contains(page, "b_no")) {
    return std::unexpected("не удалось прочитать выдачу Bing Images");
  }
  return items;
}

}  // namespace zendrik::web_research

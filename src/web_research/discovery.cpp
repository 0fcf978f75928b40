// Discovery: the candidates a fetched page leads to beyond the search
// engine's results — the items of a feed, links to files of the requested
// types, and the feeds a page announces — and the seeds that send
// verification to the start pages of the query's sites.
#include "http/url.h"
#include "platform/text.h"
#include "web_content/extract.h"
#include "web_content/links.h"
#include "web_research/candidate_fields.h"
#include "web_research/feeds.h"
#include "web_research/verification.h"

namespace zendrik::web_research::verification {
namespace {

// Handed to feed_entries before the date and relevance filters run, so items they drop are not
// replaced by later ones from the feed.
constexpr std::size_t kFeedItems = 80;
constexpr std::size_t kLinkPieces = 500;
constexpr std::size_t kLinkTitleChars = 300;

// A query without bounds admits every item, dated or not. Once there is a bound, an item whose
// "matchedDate" is missing, not text or unreadable is left out. With only after = 2024-03-05, an
// item of 2024-03-05 fails and one of 2024-03-06 passes.
bool inside_range(const SearchQuery& query, const boost::json::object& item) {
  if (!query.after && !query.before) return true;
  const auto* text = item.if_contains("matchedDate");
  if (text == nullptr || !text->is_string()) return false;
  const auto when = date(text->get_string());
  return when && strictly_inside(query, *when);
}

void add_feed_items(const SearchQuery& query, std::string_view text, std::string_view page_url,
                    std::vector<boost::json::value>& found) {
  for (auto& item : feed_entries(text, page_url, kFeedItems)) {
    if (!inside_range(query, item)) continue;
    if (query.relevance(field_text(item, "url"), field_text(item, "title"),
                        field_text(item, "snippet")) == 0) {
      continue;
    }
    found.emplace_back(std::move(item));
  }
}

// Any one of three signs is enough: the query's own rule for the address, "download" in the
// address in any ASCII case, or a requested type inside the label. The label is lowered but the
// types are compared as they stand: the type "pdf" is found in "Report (PDF)".
bool names_file_type(const SearchQuery& query, std::string_view link, std::string_view label) {
  if (query.allows_inner(link, std::nullopt, "", "", true)) return true;
  if (platform::ascii_lower(link).find("download") != std::string::npos) return true;
  const std::string lower_label = platform::ascii_lower(label);
  for (const auto& type : query.file_types) {
    if (lower_label.find(type) != std::string::npos) return true;
  }
  return false;
}

// The pieces of text after each "<a", each up to the next "<a"; only the
// first few hundred are read.
void add_file_links(const SearchQuery& query, std::string_view text,
                    const boost::urls::url_view& base, std::string_view page_url,
                    std::vector<boost::json::value>& found) {
  // Also matches the start of longer tags such as "<article". Such a piece is normally skipped for
  // want of an href, yet it still counts towards kLinkPieces.
  constexpr std::string_view kOpen = "<a";
  auto start = text.find(kOpen);
  for (std::size_t pieces = 0; start != std::string_view::npos && pieces < kLinkPieces; ++pieces) {
    const auto from = start + kOpen.size();
    const auto next = text.find(kOpen, from);
    // For "<a href=x>One</a> <a href=y>Two</a>" the first piece is " href=x>One</a> ". The last
    // piece runs to the end of the text.
    const auto piece = text.substr(from, next == std::string_view::npos ? next : next - from);
    // Moved on before the checks below, because each of their "continue" statements would
    // otherwise read the same piece again.
    start = next;
    const auto tag_end = piece.find('>');
    if (tag_end == std::string_view::npos) continue;
    const auto href = web_content::attribute(piece.substr(0, tag_end), "href");
    if (!href) continue;
    auto link = web_content::source_link(base, *href);
    if (!link) continue;
    const auto inner = piece.substr(tag_end + 1);
    // A link not closed before the next "<a" gets an empty label and can then be admitted only by
    // its address.
    const auto close = inner.find("</a>");
    const std::string label =
        close == std::string_view::npos ? "" : web_content::inner_text(inner.substr(0, close));
    // Cut before the type check, so a type named only after the first 300 characters of the label
    // does not count.
    const std::string_view title = platform::cut_chars(label, kLinkTitleChars).prefix;
    if (!names_file_type(query, *link, title)) continue;
    found.emplace_back(boost::json::object{
        {"url", std::move(*link)}, {"title", title}, {"discoveredFrom", page_url}});
  }
}

// The "feedDiscovery" flag makes is_discovery_seed true for these links, which sets them apart
// from the file links and feed items added above.
void add_feed_links(std::string_view text, const boost::urls::url_view& base,
                    std::vector<boost::json::value>& found) {
  for_each_link_tag(text, [&](std::string_view tag) {
    const auto type = web_content::attribute(tag, "type");
    if (!type || (*type != "application/rss+xml" && *type != "application/atom+xml")) return;
    const auto href = web_content::attribute(tag, "href");
    if (!href) return;
    if (auto link = web_content::source_link(base, *href)) {
      found.emplace_back(boost::json::object{
          {"url", std::move(*link)}, {"title", "Feed"}, {"feedDiscovery", true}});
    }
  });
}

}  // namespace

bool discovery_wanted(const SearchQuery& query) {
  return query.after || query.before || !query.sites.empty();
}

// Differs from discovery_wanted in one condition: a query with only file types needs sources but
// wants no feeds, and a query with only sites is the reverse.
bool needs_sources(const SearchQuery& query) {
  return query.after || query.before || !query.file_types.empty();
}

std::vector<boost::json::value> site_seeds(const SearchQuery& query) {
  std::vector<boost::json::value> seeds;
  for (auto& root : SearchQuery::site_roots(query.sites)) {
    seeds.emplace_back(boost::json::object{
        {"url", std::move(root)}, {"title", "Site feed discovery"}, {"feedDiscovery", true}});
  }
  return seeds;
}

// The temporary PageText lives until the inner call returns, so the text it lends stays valid
// throughout. A caller that already holds the page's text can use the other overload directly.
std::vector<boost::json::value> discovery(const SearchQuery& query, const Document& page) {
  return discovery(query, page, PageText(page.body).text());
}

std::vector<boost::json::value> discovery(const SearchQuery& query, const Document& page,
                                          std::string_view text) {
  std::vector<boost::json::value> found;
  // Links are resolved against the page's own address, so a page whose address does not parse
  // yields no candidates at all.
  const auto base = http::parse_url(page.url);
  if (!base) return found;
  const bool wanted = discovery_wanted(query);
  // A feed is recognised by its markup in the text, not by a declared content type.
  if (wanted && (text.find("<rss") != std::string_view::npos ||
                 text.find("<feed") != std::string_view::npos)) {
    add_feed_items(query, text, page.url, found);
  }
  // Independent of "wanted": a query with file types but no dates or sites still gets its file
  // links.
  if (!query.file_types.empty()) add_file_links(query, text, *base, page.url, found);
  if (wanted) add_feed_links(text, *base, found);
  return found;
}

}  // namespace zendrik::web_research::verification

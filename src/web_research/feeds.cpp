// RSS and Atom feeds: the text of an XML element, and the entries of a feed
// as candidates whose date the feed itself gives.
#include "web_research/feeds.h"

#include "http/url.h"
#include "platform/text.h"
#include "web_content/extract.h"
#include "web_content/links.h"
#include "web_research/verification.h"

namespace zendrik::web_research::verification {
namespace {

constexpr std::size_t kTitleChars = 300;
constexpr std::size_t kSnippetChars = 1000;

std::string readable(std::optional<std::string_view> element, std::size_t max_chars) {
  if (!element) return {};
  const std::string text = web_content::inner_text(*element);
  return std::string(platform::cut_chars(text, max_chars).prefix);
}

// The entry's link: the text of its "link" element, else the href of its
// first "<link " tag that has one.
std::optional<std::string> entry_link(std::string_view entry) {
  if (auto text = xml_field(entry, "link"); text && !text->empty()) return std::string(*text);
  std::optional<std::string> href;
  for_each_link_tag(entry, [&](std::string_view tag) {
    if (!href) href = web_content::attribute(tag, "href");
  });
  return href;
}

std::optional<Date> entry_date(std::string_view entry) {
  for (const std::string_view name : {"pubDate", "published", "updated"}) {
    if (auto text = xml_field(entry, name)) return date(*text);
  }
  return std::nullopt;
}

std::optional<boost::json::object> read_entry(std::string_view entry,
                                              std::optional<boost::urls::url_view> base,
                                              std::string_view feed_url) {
  auto href = entry_link(entry);
  if (!href) return std::nullopt;
  auto url = web_content::source_link(base, *href);
  if (!url) return std::nullopt;
  auto when = entry_date(entry);
  if (!when) return std::nullopt;
  auto description = xml_field(entry, "description");
  boost::json::object item;
  item["url"] = *url;
  item["title"] = readable(xml_field(entry, "title"), kTitleChars);
  item["snippet"] =
      readable(description ? description : xml_field(entry, "summary"), kSnippetChars);
  item["matchedDate"] = when->to_string();
  item["dateSource"] = "feed";
  item["dateEvidenceUrl"] = feed_url;
  item["discoveredFrom"] = feed_url;
  return item;
}

std::optional<boost::urls::url> parsed_base(std::string_view feed_url) {
  auto parsed = http::parse_url(feed_url);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

std::optional<std::string_view> xml_field(std::string_view document, std::string_view name) {
  const std::string open = "<" + std::string(name);
  const auto start = document.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const auto content = document.find('>', start + open.size());
  if (content == std::string_view::npos) return std::nullopt;
  const std::string close = "</" + std::string(name) + ">";
  const auto end = document.find(close, content + 1);
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view text = platform::trim(document.substr(content + 1, end - content - 1));
  constexpr std::string_view kCdataStart = "<![CDATA[";
  constexpr std::string_view kCdataEnd = "]]>";
  while (text.starts_with(kCdataStart)) text.remove_prefix(kCdataStart.size());
  while (text.ends_with(kCdataEnd)) text.remove_suffix(kCdataEnd.size());
  return text;
}

void for_each_link_tag(std::string_view text, const std::function<void(std::string_view)>& visit) {
  constexpr std::string_view kOpen = "<link ";
  std::size_t close = 0;  // the ">" after the current tag's name; only moves on
  for (auto start = text.find(kOpen); start != std::string_view::npos;) {
    if (close < start + kOpen.size()) {
      close = text.find('>', start + kOpen.size());
      if (close == std::string_view::npos) return;  // no tag from here on is closed
    }
    const auto next = text.find(kOpen, start + 1);
    // A tag that another "<link " opens inside ends where that one begins, so
    // no text is read for two tags: a page of overlapping tags costs linear
    // time, not a pass to the shared ">" for each of them.
    const auto end = std::min(close + 1, next);
    visit(text.substr(start, end - start));
    start = next;
  }
}

std::optional<boost::json::object> feed_entry(std::string_view entry, std::string_view feed_url) {
  const auto base = parsed_base(feed_url);
  return read_entry(entry, base ? std::optional<boost::urls::url_view>(*base) : std::nullopt,
                    feed_url);
}

std::vector<boost::json::object> feed_entries(std::string_view body, std::string_view feed_url,
                                              std::size_t most) {
  const auto parsed = parsed_base(feed_url);
  const auto base = parsed ? std::optional<boost::urls::url_view>(*parsed) : std::nullopt;
  std::vector<boost::json::object> entries;
  for (const std::string_view marker : {"<item", "<entry"}) {
    auto start = body.find(marker);
    while (start != std::string_view::npos && entries.size() < most) {
      const auto from = start + marker.size();
      const auto next = body.find(marker, from);
      const auto piece = body.substr(from, next == std::string_view::npos ? next : next - from);
      if (auto entry = read_entry(piece, base, feed_url)) entries.push_back(std::move(*entry));
      start = next;
    }
  }
  return entries;
}

std::vector<boost::json::object> feed_entries(std::string_view body, std::string_view feed_url) {
  return feed_entries(body, feed_url, body.size());
}

}  // namespace zendrik::web_research::verification

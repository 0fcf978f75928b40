// The readable text of a web page: bot walls and script-built shells
// recognised, the main content found (or the article declared in the
// page's structured data), rendered as compact plain text, with the links
// inside it.
#pragma once

#include <boost/json/value.hpp>
#include <boost/url/url_view.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web_content/html_document.h"

namespace zendrik::web_content {

inline constexpr std::size_t kMaxPageLinks = 40;
inline constexpr std::size_t kMaxLinkTitleChars = 300;

struct PageLink {
  std::string title;
  std::string url;
  bool operator==(const PageLink&) const = default;
};

struct ExtractedPage {
  // The compact text of the first <title>; empty when there is none.
  std::string title;
  // The compact readable text of the main content or of the structured data.
  std::string text;
  // At most kMaxPageLinks links found inside the main content.
  std::vector<PageLink> links;
  // Where the text came from: "article", "body" or "structured_data".
  std::string extraction;
  // A bot wall or captcha.
  bool blocked = false;
  // A script-built shell with almost no text without script.
  bool requires_javascript = false;
};

// The page's readable text and links; `page_url` is the base of its links.
// Never fails: HTML is read as browsers read it.
ExtractedPage extract(std::string_view html, std::string_view page_url);

// The text with its white space normalised: lines without blanks at their
// ends and with single spaces inside, at most one empty line in a row and
// none at either end ("\r\n" ends a line as "\n" does).
std::string compact(std::string_view text);

// The longest "articleBody" string inside a JSON value (structured data),
// looked for at most 12 levels below the top (`depth` 0); objects' keys in
// sorted order, the later of two equally long bodies winning.
std::optional<std::string> structured_body(const boost::json::value& value, int depth = 0);

// The links of the anchors inside `content`, resolved against the page's
// address, public http(s) addresses only, each once, at most
// kMaxPageLinks, titles cut to kMaxLinkTitleChars characters.
// `skip(node)` leaves out nodes (removed page furniture).
std::vector<PageLink> links(const GumboNode* content, std::optional<boost::urls::url_view> page,
                            const std::function<bool(const GumboNode*)>& skip);

// The readable text of an HTML fragment on one line (line feeds become
// spaces): its links resolve against a name that never resolves.
std::string inner_text(std::string_view html);

}  // namespace zendrik::web_content

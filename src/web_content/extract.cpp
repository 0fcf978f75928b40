/*
 * Turns the HTML of a page into a title, compact text, links and flags for blocked or script-only
 * pages. The document is parsed once and then walked several times: first for facts about the
 * whole of it, then to choose the main element and record the noise, then to format the text and,
 * if wanted, to gather links. The later walks depend on the noise set of the second. An article
 * body from structured data may replace a very short text, and only then is the need for script
 * judged. Nodes are plain pointers into the parsed document and must not outlive it.
 */
#include "web_content/extract.h"

#include <algorithm>
#include <unordered_set>

#include "http/url.h"
#include "lib/json.h"
#include "platform/text.h"
#include "web_content/links.h"

namespace zendrik::web_content {
namespace {

// inner_text's base: a name under a reserved top-level domain, which never
// resolves; the links it would give are dropped anyway.
constexpr std::string_view kInnerTextBase = "https://inner-text.invalid/";

// Deepest level of structured data searched for an article body.
constexpr int kMaxStructuredDepth = 12;
// A page text this short gives way to a structured article body that is
// longer by more than kStructuredMargin characters.
constexpr std::size_t kShortPageChars = 179;
constexpr std::size_t kStructuredMargin = 40;
// A shell page with less text than this needs script.
constexpr std::size_t kShellTextChars = 80;
// The least trimmed text an article candidate needs, in bytes.
constexpr std::size_t kArticleBytes = 20;

// Like the other selector functions here, builds its selector on the first call and returns the
// same object afterwards. C++ runs such an initialisation once even when several threads arrive
// together.
const Selector& title_selector() {
  static const Selector selector("title");
  return selector;
}
// Marks of challenge and captcha pages. They are looked for in the whole document, since one that
// sits in a form would be lost once the noise is left out.
const Selector& wall_selector() {
  static const Selector selector(
      "#challenge-form, #b_captcha, .anomaly-modal, .g-recaptcha, .cf-turnstile");
  return selector;
}
// These scripts are noise for the page text, so read_document gathers them in a walk that leaves
// nothing out.
const Selector& structured_data_selector() {
  static const Selector selector("script[type='application/ld+json']");
  return selector;
}
// Containers that client-side frameworks commonly fill by script. Server-rendered pages have them
// too, so a match counts only together with a very short text.
const Selector& shell_selector() {
  static const Selector selector("#__next, #root, #app");
  return selector;
}
// A match drops the element with everything below it. Listing head keeps the title out of the page
// text; it is read separately.
const Selector& noise_selector() {
  static const Selector selector(
      "script, style, noscript, template, svg, iframe, head, nav, footer, form, button, "
      "[role='navigation'], [hidden], [aria-hidden='true'], .mw-editsection, .mw-jump-link, "
      ".vector-language-button, .vector-page-toolbar, .navbox, .sidebar, #toc, .toc, "
      "#siteNotice, .cookie-banner");
  return selector;
}
// The rendered article inside a MediaWiki page, preferred to the wider container that
// wiki_content_selector finds.
const Selector& wiki_output_selector() {
  static const Selector selector("#mw-content-text .mw-parser-output");
  return selector;
}
const Selector& wiki_content_selector() {
  static const Selector selector("#mw-content-text");
  return selector;
}
const Selector& article_selector() {
  static const Selector selector("article, main, [role='main'], [itemprop='articleBody']");
  return selector;
}
const Selector& anchor_selector() {
  static const Selector selector("a[href]");
  return selector;
}

// The range from tab to carriage return also takes in vertical tab and form feed.
bool is_ascii_white_space(unsigned char byte) {
  return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

// The length of the White_Space character at `at`, or 0 when there is
// none. Outside ASCII every such character begins with 0xC2, 0xE1, 0xE2 or
// 0xE3, so any other byte (a continuation byte included) is no blank and a
// caller may step over it alone: the text is valid UTF-8.
std::size_t white_space_at(std::string_view text, std::size_t at) {
  // The caller must keep `at` below the text's size, as the byte is read unchecked.
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) return is_ascii_white_space(byte) ? 1 : 0;
  // Spares most text the cost of decoding: the accented letter C3 A9 is rejected by its first
  // byte, while the no-break space C2 A0 goes on to be decoded and gives 2.
  if (byte != 0xC2 && (byte < 0xE1 || byte > 0xE3)) return 0;
  const platform::Utf8Decoded decoded = platform::decode_utf8_at(text, at);
  return decoded.well_formed && platform::is_unicode_white_space(decoded.code_point)
             ? decoded.length
             : 0;
}

// The tag may be read only after is_element, because Gumbo keeps the data of elements and of text
// in one union.
bool is_element_of(const GumboNode* node, std::initializer_list<GumboTag> tags) {
  return is_element(node) && std::find(tags.begin(), tags.end(), node->v.element.tag) != tags.end();
}

// The formatted text of the main content: words of text nodes joined by
// single spaces, blocks separated by an empty line, list items, rows and
// breaks ending a line, table cells separated by a space.
class FormattedText {
 public:
  // Blanks at the edges of a node decide whether its words join those of its neighbours: "foo"
  // followed by "bar" gives "foobar", as a word split by inline markup should, while "foo"
  // followed by " bar" gives "foo bar".
  void add_text(std::string_view text) {
    // last_char_start below subtracts one from the size, which would wrap round for an empty text.
    if (text.empty()) return;
    std::size_t at = 0;
    bool first_word = true;
    while (at < text.size()) {
      std::size_t blank = white_space_at(text, at);
      if (blank > 0) {
        if (at == 0) add_space();
        while (at < text.size() && (blank = white_space_at(text, at)) > 0) at += blank;
        continue;
      }
      // Stepping by single bytes cannot split a character, since continuation bytes count as no
      // blank and so stay in the word.
      std::size_t end = at + 1;
      while (end < text.size() && white_space_at(text, end) == 0) ++end;
      if (!first_word) out_ += ' ';
      out_.append(text.substr(at, end - at));
      first_word = false;
      at = end;
    }
    // An all-blank node reaches add_space twice, here and at its start, but the second call finds
    // the space already there.
    if (white_space_at(text, last_char_start(text)) > 0) add_space();
  }

  // Meant to be called on leaving an element, when the text of its children is already in out_.
  void end_element(const GumboNode* element) {
    // Nested blocks that end together, such as a paragraph closing its div, leave one empty line
    // and not one each. Repeated line breaks stop at one empty line too.
    if (out_.ends_with("\n\n")) return;
    if (is_element_of(element, {GUMBO_TAG_P, GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4,
                                GUMBO_TAG_H5, GUMBO_TAG_H6, GUMBO_TAG_DL, GUMBO_TAG_OL,
                                GUMBO_TAG_UL, GUMBO_TAG_PRE, GUMBO_TAG_DIV, GUMBO_TAG_TABLE,
                                GUMBO_TAG_ARTICLE, GUMBO_TAG_SECTION, GUMBO_TAG_BLOCKQUOTE})) {
      // Spaces before the break would end up at the end of a line. After a list item the text
      // already ends in one newline, so closing the list makes three in a row; compact() later
      // reduces them to a single empty line.
      drop_trailing_spaces();
      out_ += "\n\n";
    } else if (is_element_of(element, {GUMBO_TAG_LI, GUMBO_TAG_BR, GUMBO_TAG_HR, GUMBO_TAG_TR})) {
      drop_trailing_spaces();
      if (!out_.ends_with("\n\n")) out_ += '\n';
    } else if (is_element_of(element, {GUMBO_TAG_TD, GUMBO_TAG_TH})) {
      add_space();
    }
  }

  const std::string& text() const { return out_; }

 private:
  // Steps back over at most three continuation bytes, as a UTF-8 character has no more than four
  // bytes. For "a" followed by C2 A0 it moves from index 2 to index 1, where the no-break space
  // starts. The text must not be empty.
  static std::size_t last_char_start(std::string_view text) {
    std::size_t at = text.size() - 1;
    while (at > 0 && text.size() - at < 4 &&
           platform::is_utf8_continuation(static_cast<unsigned char>(text[at])))
      --at;
    return at;
  }
  // Adds nothing after a space or a newline, so lines never begin with a separator and spaces do
  // not pile up.
  void add_space() {
    if (!out_.ends_with(' ') && !out_.ends_with('\n')) out_ += ' ';
  }
  void drop_trailing_spaces() {
    while (out_.ends_with(' ')) out_.pop_back();
  }
  std::string out_;
};

// True when the element's text, trimmed of white space, is at least
// `wanted` bytes long; reads no further than it must.
template <class Skip>
bool has_trimmed_bytes(const GumboNode* element, Skip&& skip, std::size_t wanted) {
  std::string text;
  std::size_t start = std::string::npos;
  bool enough = false;
  walk(
      element,
      [&](const GumboNode* node) {
        if (enough || skip(node)) return false;
        text += node_text(node);
        if (start == std::string::npos) {
          const std::string_view rest = platform::trim_start(text);
          if (rest.empty()) {
            text.clear();
            return true;
          }
          start = text.size() - rest.size();
        }
        enough = platform::trim_end(std::string_view(text).substr(start)).size() >= wanted;
        return true;
      },
      [](const GumboNode*) {});
  return enough;
}

// What the walk over the whole parsed document finds before anything is
// left out.
struct DocumentFacts {
  const GumboNode* title = nullptr;
  bool wall = false;
  bool shell = false;
  std::vector<const GumboNode*> structured_data;
};

DocumentFacts read_document(const HtmlDocument& document) {
  DocumentFacts facts;
  walk(
      document.root(),
      [&](const GumboNode* node) {
        // The document node is no element but must be entered to reach the rest; other
        // non-elements have nothing to search.
        if (!is_element(node)) return node->type == GUMBO_NODE_DOCUMENT;
        // The first title in document order is kept, so a title inside a later svg cannot replace
        // it.
        if (facts.title == nullptr && title_selector().matches(node)) facts.title = node;
        if (!facts.wall && wall_selector().matches(node)) facts.wall = true;
        if (!facts.shell && shell_selector().matches(node)) facts.shell = true;
        if (structured_data_selector().matches(node)) facts.structured_data.push_back(node);
        return true;
      },
      [](const GumboNode*) {});
  return facts;
}

// The main content and the page furniture left out of it.
struct MainContent {
  // Stays null when no body is found outside the noise, for instance when the body itself is
  // hidden; the page text is then empty.
  const GumboNode* element = nullptr;
  std::string extraction = "body";
  // Holds only the topmost element of each dropped subtree. A walk has to stop there, because the
  // descendants are not in the set.
  std::unordered_set<const GumboNode*> noise;
};

// Chooses in one walk, in the order wiki output, wiki content, longest article candidate, body.
// Text lengths are differences of running totals, so nested candidates need no walks of their own.
MainContent find_main_content(const HtmlDocument& document) {
  MainContent main;
  // Text lengths of candidates come from running totals over the walk: a
  // candidate's text is what was added between entering and leaving it.
  struct Candidate {
    const GumboNode* node;
    // The first wiki output, the first wiki content, an article candidate.
    bool wiki_output;
    bool wiki_content;
    bool article;
    // The element's place in document order.
    std::size_t order;
    std::size_t bytes_before;
    std::size_t nonblank_before;
    std::size_t bytes = 0;
    bool blank = true;
  };
  std::size_t bytes = 0;
  std::size_t nonblank = 0;
  std::size_t elements = 0;
  // A stack of the candidates entered but not yet left. Elements close innermost first, so the one
  // being left can only be at the back.
  std::vector<Candidate> open;
  std::optional<Candidate> wiki_output, wiki_content, article;
  const GumboNode* body = nullptr;
  bool seen_wiki_output = false;
  bool seen_wiki_content = false;
  walk(
      document.root(),
      [&](const GumboNode* node) {
        if (!is_element(node)) {
          const std::string_view text = node_text(node);
          bytes += text.size();
          if (!platform::is_blank(text)) ++nonblank;
          return node->type == GUMBO_NODE_DOCUMENT;
        }
        // Tested before anything else, so noise can become neither body nor candidate and its text
        // never reaches the totals.
        if (noise_selector().matches(node)) {
          main.noise.insert(node);
          return false;
        }
        if (body == nullptr && node->v.element.tag == GUMBO_TAG_BODY) body = node;
        Candidate candidate{node, false, false, false, elements++, bytes, nonblank};
        // The flag is set on entering, so a later or nested match cannot take the place of the
        // first one.
        if (!seen_wiki_output && wiki_output_selector().matches(node))
          seen_wiki_output = candidate.wiki_output = true;
        if (!seen_wiki_content && wiki_content_selector().matches(node))
          seen_wiki_content = candidate.wiki_content = true;
        candidate.article = article_selector().matches(node);
        if (candidate.wiki_output || candidate.wiki_content || candidate.article)
          open.push_back(candidate);
        return true;
      },
      [&](const GumboNode* node) {
        if (open.empty() || open.back().node != node) return;
        Candidate done = open.back();
        open.pop_back();
        // A candidate entered at 120 bytes and left at 300 has 180 bytes of text. It is blank if
        // no text node in between held more than white space.
        done.bytes = bytes - done.bytes_before;
        done.blank = nonblank == done.nonblank_before;
        if (done.wiki_output) wiki_output = done;
        if (done.wiki_content) wiki_content = done;
        // The longer text wins; on equal length the one that starts later
        // (a nested candidate ends before the one around it).
        if (done.article && (!article || done.bytes > article->bytes ||
                             (done.bytes == article->bytes && done.order > article->order)))
          article = done;
      });
  const auto skip = [&](const GumboNode* node) { return main.noise.contains(node); };
  // A wiki container needs only some non-blank text, with no minimum length. An empty output falls
  // through to the wider content element.
  if (wiki_output && !wiki_output->blank) {
    main.element = wiki_output->node;
    main.extraction = "article";
  } else if (wiki_content && !wiki_content->blank) {
    main.element = wiki_content->node;
    main.extraction = "article";
  } else if (article && platform::trim(text_content(article->node, skip)).size() >= kArticleBytes) {
    // Only the longest candidate is measured. If its trimmed text is under 20 bytes, the body is
    // taken and not the next candidate.
    main.element = article->node;
    main.extraction = "article";
  } else {
    main.element = body;
  }
  return main;
}

ExtractedPage extract_page(std::string_view html, std::string_view page_url, bool with_links) {
  // Declared outside the block because html may view it, and html is read again after parsing.
  std::string repaired;
  if (!platform::is_valid_utf8(html)) {
    repaired = platform::lossy_utf8(html);
    html = repaired;
  }
  const HtmlDocument document(html);
  const DocumentFacts facts = read_document(document);
  ExtractedPage page;
  if (facts.title != nullptr) page.title = compact(text_content(facts.title));

  // The title has to match one of the phrases in full, apart from case and outer blanks: an
  // article titled "Just a moment... in history" does not count as blocked.
  const std::string title_key = platform::ascii_lower(platform::trim(page.title));
  page.blocked = facts.wall ||
                 html.find("/cdn-cgi/challenge-platform/") != std::string_view::npos ||
                 title_key == "just a moment..." || title_key == "verify you are human" ||
                 title_key == "checking your browser";

  std::optional<std::string> structured;
  for (const GumboNode* script : facts.structured_data) {
    const auto value = parse_json(text_content(script));
    // A script that is not valid JSON is passed over without affecting the others.
    if (!value) continue;
    auto body = structured_body(*value, 0);
    if (body && (!structured || body->size() >= structured->size())) structured = std::move(body);
  }

  MainContent main = find_main_content(document);
  page.extraction = main.extraction;
  const auto skip = [&](const GumboNode* node) { return main.noise.contains(node); };
  if (main.element != nullptr) {
    FormattedText formatted;
    walk(
        main.element,
        [&](const GumboNode* node) {
          if (skip(node)) return false;
          formatted.add_text(node_text(node));
          return true;
        },
        [&](const GumboNode* node) { formatted.end_element(node); });
    page.text = compact(formatted.text());
  }

  const std::size_t page_chars = platform::count_chars(page.text);
  // A page text of 100 characters gives way only to a body of more than 140. Cutting at that limit
  // answers the question without counting a long body to its end; the body is measured before it
  // is compacted.
  if (structured && page_chars <= kShortPageChars &&
      platform::cut_chars(*structured, page_chars + kStructuredMargin).truncated) {
    page.text = compact(*structured);
    page.extraction = "structured_data";
  }
  // Judged on the final text, so a shell page whose article came from structured data is not
  // reported as needing script.
  page.requires_javascript =
      !page.blocked && facts.shell && platform::count_chars(page.text) < kShellTextChars;

  if (with_links && main.element != nullptr) {
    // Kept in a variable because the view handed to links() borrows from it. An address that
    // cannot be parsed becomes an absent base.
    const auto base = http::parse_url(page_url);
    page.links = links(main.element,
                       base ? std::optional<boost::urls::url_view>(*base) : std::nullopt, skip);
  }
  return page;
}

}  // namespace

// Rebuilds the text line by line with blanks collapsed, at most one empty line in a row and none
// at either end: "  a  b \n\n\n c" becomes "a b\n\nc".
std::string compact(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool kept_any = false;
  bool last_kept_empty = false;
  std::size_t at = 0;
  // Equality is allowed so that the part after the last newline is handled even when empty. `at`
  // then moves past the size and ends the loop.
  while (at <= text.size()) {
    const std::size_t newline = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, newline - at);
    at = newline + 1;
    // The line with its blanks collapsed, straight into `out`.
    const std::size_t line_start = out.size();
    if (kept_any) out += '\n';
    const std::size_t content_start = out.size();
    bool pending_space = false;
    for (std::size_t i = 0; i < line.size();) {
      const std::size_t blank = white_space_at(line, i);
      if (blank > 0) {
        // A blank is only noted here and written before the next word, so blanks at the start and
        // end of a line disappear.
        pending_space = out.size() > content_start;
        i += blank;
        continue;
      }
      if (pending_space) out += ' ';
      pending_space = false;
      std::size_t end = i + 1;
      while (end < line.size() && white_space_at(line, end) == 0) ++end;
      out.append(line.substr(i, end - i));
      i = end;
    }
    const bool empty = out.size() == content_start;
    if (empty && (!kept_any || last_kept_empty)) {
      // Also takes back the newline written before the line was known to be empty.
      out.resize(line_start);
      continue;
    }
    kept_any = true;
    last_kept_empty = empty;
  }
  const std::string_view trimmed = platform::trim(out);
  if (trimmed.size() == out.size()) return out;
  return std::string(trimmed);
}

// Finds the longest articleBody by searching arrays and objects recursively. The depth limit
// bounds the recursion on deeply nested input.
std::optional<std::string> structured_body(const boost::json::value& value, int depth) {
  if (depth > kMaxStructuredDepth) return std::nullopt;
  std::optional<std::string> longest;
  const auto consider = [&](const boost::json::value& inner) {
    auto found = structured_body(inner, depth + 1);
    if (found && (!longest || found->size() >= longest->size())) longest = std::move(found);
  };
  if (const auto* array = value.if_array()) {
    for (const auto& element : *array) consider(element);
  } else if (const auto* object = value.if_object()) {
    // A direct articleBody string ends the search of this object, even if a nested one is longer.
    if (const auto* body = object->if_contains("articleBody"); body && body->is_string())
      return std::string(body->get_string());
    std::vector<std::string_view> keys;
    keys.reserve(object->size());
    for (const auto& member : *object) keys.push_back(member.key());
    // With equal lengths the later find wins, so sorting makes the result independent of the order
    // of the members.
    std::sort(keys.begin(), keys.end());
    for (const auto key : keys) consider(object->at(key));
  }
  return longest;
}

std::vector<PageLink> links(const GumboNode* content, std::optional<boost::urls::url_view> page,
                            const std::function<bool(const GumboNode*)>& skip) {
  std::vector<PageLink> found;
  std::unordered_set<std::string> seen;
  walk(
      content,
      [&](const GumboNode* node) {
        // At the limit every further node is refused, which lets the walk run out without going
        // deeper.
        if (found.size() >= kMaxPageLinks || !is_element(node) || skip(node)) return false;
        if (!anchor_selector().matches(node)) return true;
        auto url = source_link(page, attribute_of(node, "href").value_or(""));
        // The set takes a copy of the address, so the original can still be moved into the result.
        // The first link to an address supplies its title.
        if (url && seen.insert(*url).second) {
          const std::string title = compact(text_content(node, skip));
          found.push_back({std::string(platform::cut_chars(title, kMaxLinkTitleChars).prefix),
                           std::move(*url)});
        }
        return true;
      },
      [](const GumboNode*) {});
  return found;
}

ExtractedPage extract(std::string_view html, std::string_view page_url) {
  return extract_page(html, page_url, true);
}

std::string inner_text(std::string_view html) {
  std::string text = extract_page(html, kInnerTextBase, false).text;
  // An empty line between paragraphs becomes two spaces, because each newline is replaced on its
  // own.
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

}  // namespace zendrik::web_content

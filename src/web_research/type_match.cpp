// Which requested file type a fetched document proves: its media type
// first, then the file named by its address or its Content-Disposition
// where the media type leaves the question open.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "http/url.h"
#include "platform/text.h"
#include "web_research/judgement_text.h"
#include "web_research/verification.h"

namespace zendrik::web_research::verification {
namespace {

constexpr std::size_t kSniffBytes = 128;

// Office formats are zip archives: a zip may prove them by its file name.
constexpr std::array<std::string_view, 6> kZippedOfficeTypes = {"docx", "xlsx", "pptx",
                                                                "odt",  "ods",  "odp"};

// Media types servers use for any text; a file name may prove a text type
// under them, never a binary one.
constexpr std::array<std::string_view, 4> kGenericTextTypes = {"text/xml", "application/xml",
                                                               "text/plain", "application/json"};
constexpr std::array<std::string_view, 19> kNeverGenericText = {
    "gz",  "7z",  "tar.gz", "pdf",  "doc",  "xls",  "ppt",  "zip",  "png", "jpg",
    "gif", "mp4", "mp3",    "docx", "xlsx", "pptx", "jpeg", "webp", "webm"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

bool looks_like_html(std::string_view mime, std::string_view body) {
  if (mime == "text/html") return true;
  const std::string sniff = platform::ascii_lower(
      platform::trim_start(platform::lossy_utf8(body.substr(0, kSniffBytes))));
  return sniff.starts_with("<!doctype html") || sniff.starts_with("<html");
}

// The media type's last segment without its "x-" prefixes: "x-pdf" is pdf.
std::string_view bare_subtype(std::string_view mime) {
  std::string_view sub = mime.substr(mime.rfind('/') + 1);  // npos + 1 is 0: the whole text
  while (sub.starts_with("x-")) sub.remove_prefix(2);
  return sub;
}

// The "filename" parameter of a Content-Disposition names a file of type t.
bool disposition_names(std::string_view disposition, std::string_view type) {
  const std::string suffix = "." + std::string(type);
  for (std::size_t start = 0; start <= disposition.size();) {
    std::size_t end = std::min(disposition.find(';', start), disposition.size());
    const std::string_view parameter = platform::trim(disposition.substr(start, end - start));
    start = end + 1;
    const std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos ||
        !platform::equals_ignoring_ascii_case(platform::trim(parameter.substr(0, equals)),
                                              "filename")) {
      continue;
    }
    std::string_view name = platform::trim(parameter.substr(equals + 1));
    while (name.starts_with('"')) name.remove_prefix(1);
    while (name.ends_with('"')) name.remove_suffix(1);
    if (platform::unicode_lower(name).ends_with(suffix)) return true;
  }
  return false;
}

bool evidence_names(const Document& typed, std::string_view type) {
  auto url = http::parse_url(typed.url);
  if (url && web_content::file_matches(*url, type)) return true;
  return disposition_names(typed.content_disposition, type);
}

// Whether the document proves one file type.
bool proves(std::string_view type, std::string_view mime, bool html, const Document& typed) {
  if (html) {
    if (type != "html" && type != "htm" && type != "xhtml") return false;
  } else if (type == "pdf" && !typed.body.starts_with("%PDF-")) {
    return false;
  }
  const auto& extensions = mime_extensions(mime);
  bool needs_evidence = false;
  if (std::find(extensions.begin(), extensions.end(), type) != extensions.end()) {
    // A dotted type (tar.gz under gzip) and md or log under text/plain are
    // only possible, not proved, by the media type.
    if (type.find('.') == std::string_view::npos && (mime != "text/plain" || type == "txt")) {
      return true;
    }
    needs_evidence = true;
  }
  if (bare_subtype(mime) == type) return true;
  const bool may_consult =
      needs_evidence || (mime == "application/zip" && listed(kZippedOfficeTypes, type)) ||
      (listed(kGenericTextTypes, mime) && !listed(kNeverGenericText, type)) || extensions.empty();
  return may_consult && evidence_names(typed, type);
}

}  // namespace

std::optional<std::string> type_match(const SearchQuery& query, const Document& typed) {
  const std::string mime =
      platform::ascii_lower(platform::trim(media_type_as_received(typed.content_type)));
  const bool html = looks_like_html(mime, typed.body);
  for (const std::string& type : query.file_types) {
    if (proves(type, mime, html, typed)) return type;
  }
  return std::nullopt;
}

}  // namespace zendrik::web_research::verification

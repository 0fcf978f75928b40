// The file extensions that a media type names, for judging what a fetched
// document is.
#include <string_view>
#include <utility>
#include <vector>

#include "web_research/verification.h"

namespace zendrik::web_research::verification {
namespace {

using Extensions = std::vector<std::string_view>;

// Built on the first call and kept until the program ends, so references into it stay valid for
// callers.
const std::vector<std::pair<std::string_view, Extensions>>& extension_table() {
  // The types must be written in lower case and without parameters, because the lookup compares
  // them byte for byte. Several types may share extensions, as the two XML types do, and one type
  // may name several. Extensions carry no leading dot, though one may hold a dot inside, as
  // "tar.gz" does.
  static const std::vector<std::pair<std::string_view, Extensions>> table = {
      {"text/plain", {"txt", "md", "log"}},
      {"text/html", {"html", "htm", "xhtml"}},
      {"application/xhtml+xml", {"html", "htm", "xhtml"}},
      {"text/csv", {"csv"}},
      {"text/xml", {"xml"}},
      {"application/xml", {"xml"}},
      {"text/rtf", {"rtf"}},
      {"application/rtf", {"rtf"}},
      {"application/json", {"json"}},
      {"application/pdf", {"pdf"}},
      {"application/zip", {"zip"}},
      {"application/x-zip-compressed", {"zip"}},
      {"application/gzip", {"gz", "tar.gz"}},
      {"application/x-gzip", {"gz", "tar.gz"}},
      {"application/x-tar", {"tar"}},
      {"application/x-7z-compressed", {"7z"}},
      {"application/msword", {"doc"}},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", {"docx"}},
      {"application/vnd.ms-excel", {"xls"}},
      {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", {"xlsx"}},
      {"application/vnd.ms-powerpoint", {"ppt"}},
      {"application/vnd.openxmlformats-officedocument.presentationml.presentation", {"pptx"}},
      {"image/png", {"png"}},
      {"image/jpeg", {"jpg", "jpeg"}},
      {"image/gif", {"gif"}},
      {"image/webp", {"webp"}},
      {"image/svg+xml", {"svg"}},
      {"audio/mpeg", {"mp3"}},
      {"video/mp4", {"mp4"}},
      {"video/webm", {"webm"}},
  };
  return table;
}

}  // namespace

// Exact comparison: the caller cuts, trims and lower-cases the type first.
const std::vector<std::string_view>& mime_extensions(std::string_view media_type) {
  // Static because the function returns a reference: a local list would be gone by the time the
  // caller reads it.
  static const Extensions none;
  for (const auto& [type, extensions] : extension_table()) {
    // The loop binds by reference, so this is the list inside the table. Binding by value would
    // return a reference to a copy that dies with the loop.
    if (type == media_type) return extensions;
  }
  // An unknown type, the empty one included, is no error: it names no extensions.
  return none;
}

}  // namespace zendrik::web_research::verification

// Answering one request of the app:// scheme from the asset table: path
// resolution with its fallback chain, content type, byte ranges and the
// content-security policy of pages. Pure functions; the shell runs serve()
// on the blocking pool and hands the result to WebKit on the main thread.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/asset_table.h"

namespace zendrik::shell {

// The "/"-prefixed keys a request path is looked up under, in order: the
// path itself, + ".html", + "/index.html", then "/index.html". One trailing
// "/" is removed and the path percent-decoded first (invalid UTF-8 becomes
// U+FFFD); an empty path is "/index.html".
std::vector<std::string> asset_candidates(std::string_view request_path);

// Percent-decodes `text`; a "%" not followed by two hex digits stays as it
// is; bytes that do not form valid UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// The media type of one file: fonts, pictures and video by their leading
// bytes; everything else (and every ".svg") by the extension of `path`;
// an unknown extension gives `fallback`. Text types carry "charset=utf-8".
std::string content_type_for(std::string_view path, std::string_view bytes,
                             std::string_view fallback = "application/octet-stream");

// A Range header against a body of `size` bytes.
struct ByteRange {
  std::size_t first = 0;
  std::size_t last = 0;  // inclusive
};
enum class RangeKind { Whole, Partial, Unsatisfiable };
struct RangeDecision {
  RangeKind kind = RangeKind::Whole;
  ByteRange range;
};
// One satisfiable range gives Partial, one range past the end gives
// Unsatisfiable, anything else (no header, several ranges, other units,
// malformed text) gives Whole.
RangeDecision decide_range(std::optional<std::string_view> header, std::size_t size);

struct ServedAsset {
  int status = 200;
  std::string path;       // the key that answered
  bool fallback = false;  // answered by the last step, "/index.html"
  std::string content_type;
  std::string body;
  std::optional<std::string> content_range;
  std::optional<std::string> content_security_policy;  // pages only
};

// The policy of one page: its own entry in app-config/csp.json, else the
// default.
std::string_view content_security_policy_for(std::string_view path);

// Serves one request. Fails with "asset not found: {key}" when the entry
// that answers does not decode.
[[nodiscard]] std::expected<ServedAsset, std::string> serve_asset(
    const AssetTable& table, std::string_view request_path,
    std::optional<std::string_view> range_header);

}  // namespace zendrik::shell

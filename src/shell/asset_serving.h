// Answering one request of the app:// scheme from the asset table: path
// resolution with its fallback chain, content type, byte ranges and the
// content-security policy of pages. Pure functions; the shell answers from
// its AssetCache on the main thread once an entry is decoded, and decodes
// on the blocking pool before that.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/asset_cache.h"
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
  std::string_view body;                       // within `storage`, or the table's own bytes
  std::shared_ptr<const std::string> storage;  // keeps `body` alive; null: static
  std::optional<std::string> content_range;
  std::optional<std::string> content_security_policy;  // pages and scripts
};

// The policy of one page: its own entry in app-config/csp.json, else the
// default.
std::string_view content_security_policy_for(std::string_view path);

// The policy a response carries: a page its own; a script (".js", ".mjs"),
// which may be a worker's, the main page's; anything else none.
std::optional<std::string_view> response_policy_for(std::string_view path);

// The entry that answers a request path, and whether the last step of the
// fallback chain found it; nullopt when none does.
struct AssetMatch {
  const AssetEntry* entry = nullptr;
  bool fallback = false;
};
std::optional<AssetMatch> find_asset(const AssetTable& table, std::string_view request_path);

// The answer of a matched entry whose decoded bytes are `bytes`.
ServedAsset answer_asset(const AssetMatch& match, AssetBytes bytes,
                         std::optional<std::string_view> range_header);

// Serves one request, decoding the entry that answers. Fails with "asset
// not found: {request path}" when no entry answers and "asset not found:
// {key}" when the entry that answers does not decode.
[[nodiscard]] std::expected<ServedAsset, std::string> serve_asset(
    const AssetTable& table, std::string_view request_path,
    std::optional<std::string_view> range_header);

// The same, with the bytes from `cache` (decoded there at most once).
[[nodiscard]] std::expected<ServedAsset, std::string> serve_asset(
    AssetCache& cache, std::string_view request_path, std::optional<std::string_view> range_header);

}  // namespace zendrik::shell

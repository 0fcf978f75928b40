/*
 * Answers a request for a bundled file in three steps: find_asset() picks the table entry,
 * serve_asset() obtains its decoded bytes, and answer_asset() adds type, policy and range. The two
 * serve_asset() overloads differ in where the bytes come from, a fresh decode or the cache. A body
 * is a view, so the owner of its bytes travels with it in the answer.
 */
#include "shell/asset_serving.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "platform/text.h"
#include "shell/app_config.h"

namespace zendrik::shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The size test comes first because substr() throws when `at` lies beyond the end.
bool starts_with_bytes(std::string_view bytes, std::string_view prefix, std::size_t at = 0) {
  return bytes.size() >= at + prefix.size() && bytes.substr(at, prefix.size()) == prefix;
}

// Fonts, pictures and video recognised by their leading bytes; never
// scripts or markup.
std::optional<std::string_view> sniff_media(std::string_view b) {
  using namespace std::string_view_literals;
  if (starts_with_bytes(b, "wOF2")) return "font/woff2";
  if (starts_with_bytes(b, "wOFF")) return "font/woff";
  // The sv suffix keeps the zero bytes; as a plain literal this prefix would end at its first one
  // and match everything.
  if (starts_with_bytes(b, "\x00\x01\x00\x00\x00"sv) || starts_with_bytes(b, "true"))
    return "font/ttf";
  if (starts_with_bytes(b, "OTTO")) return "font/otf";
  if (starts_with_bytes(b, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_with_bytes(b, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts_with_bytes(b, "GIF87a") || starts_with_bytes(b, "GIF89a")) return "image/gif";
  // RIFF is a general container: bytes 4 to 7 hold a length, and the format name follows at 8.
  if (starts_with_bytes(b, "RIFF") && starts_with_bytes(b, "WEBP", 8)) return "image/webp";
  if (starts_with_bytes(b, "\x00\x00\x01\x00"sv)) return "image/vnd.microsoft.icon";
  // Must stand before the plain "ftyp" test, which AVIF files would also pass and so be served as
  // video/mp4.
  if (starts_with_bytes(b, "ftypavif", 4)) return "image/avif";
  if (starts_with_bytes(b, "ftyp", 4)) return "video/mp4";
  if (starts_with_bytes(b, "\x1A\x45\xDF\xA3")) return "video/webm";
  if (starts_with_bytes(b, "OggS")) return "video/ogg";
  return std::nullopt;
}

// The comparison is case-sensitive. The row with the empty extension gives names without a dot a
// type, so the caller's fallback is reached just for extensions that are not listed.
std::optional<std::string_view> type_for_extension(std::string_view ext) {
  struct Row {
    std::string_view ext, type;
  };
  static constexpr std::array<Row, 18> kTypes{{
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"html", "text/html"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"svg", "image/svg+xml"},
      {"ico", "image/vnd.microsoft.icon"},
      {"mp4", "video/mp4"},
      {"txt", "text/plain"},
      {"csv", "text/csv"},
      {"rtf", "application/rtf"},
      // The legal documents' PDF forms: named, a viewer shows them instead
      // of offering a download.
      {"pdf", "application/pdf"},
      {"bin", "application/octet-stream"},
      {"", "application/octet-stream"},
  }};
  for (const auto& row : kTypes)
    if (row.ext == ext) return row.type;
  return std::nullopt;
}

// Looks at the last path segment alone: "/a.b/c" has no extension, and "/x.tar.gz" gives "gz".
std::string_view extension_of(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

std::string with_charset(std::string_view type) {
  const bool text =
      type.starts_with("text/") || type == "application/json" || type == "application/ld+json";
  return text ? fmt::format("{}; charset=utf-8", type) : std::string(type);
}

// The whole text must be digits that fit: "12x", "-1" and an overflowing number all fail.
bool parse_size(std::string_view text, std::size_t& out) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // In "a%20b" the digits 2 and 0 give 2 * 16 + 0 = 32, a space, and the index skips both
        // digits.
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  // Checked over the whole text, not per escape, since one character may span several: "%C3%A9" is
  // a single letter.
  return platform::lossy_utf8(bytes);
}

std::vector<std::string> asset_candidates(std::string_view request_path) {
  std::string_view path = request_path;
  // Removed before decoding, so a trailing "%2F" is kept as part of the key. "/docs/" becomes
  // "docs" and is tried as "/docs", "/docs.html", "/docs/index.html" and "/index.html".
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode_lossy(path);
  std::string_view key = decoded;
  if (key.starts_with('/')) key.remove_prefix(1);
  if (key.empty()) return {"/index.html"};
  const std::string base = fmt::format("/{}", key);
  return {base, base + ".html", base + "/index.html", "/index.html"};
}

std::string content_type_for(std::string_view path, std::string_view bytes,
                             std::string_view fallback) {
  const auto ext = extension_of(path);
  // An SVG is markup, so its extension decides whatever its first bytes are.
  if (ext != "svg")
    if (const auto sniffed = sniff_media(bytes)) return std::string(*sniffed);
  if (const auto type = type_for_extension(ext)) return with_charset(*type);
  return with_charset(fallback);
}

// For a body of 1000 bytes, "bytes=0-499" gives 0 to 499, "bytes=900-" gives 900 to 999 and
// "bytes=-200" gives 800 to 999. "bytes=1200-1500" starts past the end and is Unsatisfiable.
RangeDecision decide_range(std::optional<std::string_view> header, std::size_t size) {
  if (!header) return {};
  std::string_view spec = platform::trim(*header);
  if (!spec.starts_with("bytes=")) return {};
  spec.remove_prefix(6);
  if (spec.find(',') != std::string_view::npos) return {};
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return {};
  const auto first_text = platform::trim(spec.substr(0, dash));
  const auto last_text = platform::trim(spec.substr(dash + 1));
  std::size_t first = 0, last = 0;
  if (first_text.empty()) {
    // A suffix: the last N bytes.
    std::size_t suffix = 0;
    if (!parse_size(last_text, suffix)) return {};
    // An empty body has no last byte; leaving here keeps `size - 1` below from wrapping around.
    if (suffix == 0 || size == 0) return {RangeKind::Unsatisfiable, {}};
    suffix = std::min(suffix, size);
    return {RangeKind::Partial, {size - suffix, size - 1}};
  }
  if (!parse_size(first_text, first)) return {};
  if (last_text.empty()) {
    last = size == 0 ? 0 : size - 1;
  } else {
    // The order of the ends is tested before the clamp. Clamped first, 1200-1500 of 1000 bytes
    // would become 1200-999 and count as malformed instead of Unsatisfiable.
    if (!parse_size(last_text, last) || last < first) return {};
    last = std::min(last, size == 0 ? 0 : size - 1);
  }
  if (first >= size) return {RangeKind::Unsatisfiable, {}};
  return {RangeKind::Partial, {first, last}};
}

std::string_view content_security_policy_for(std::string_view path) {
  return page_policy(path);
}

std::optional<std::string_view> response_policy_for(std::string_view path) {
  const auto extension = extension_of(path);
  if (extension == "html") return content_security_policy_for(path);
  // A dedicated worker takes its policy from its own script response, not
  // from the page that starts it; scripts carry the main page's policy so
  // that eval and WebAssembly stay blocked inside workers too. Classic and
  // module scripts loaded by a page ignore the header.
  if (extension == "js" || extension == "mjs") return content_security_policy_for("/index.html");
  return std::nullopt;
}

std::optional<AssetMatch> find_asset(const AssetTable& table, std::string_view request_path) {
  const auto candidates = asset_candidates(request_path);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (const AssetEntry* entry = table.find(candidates[i]))
      return AssetMatch{entry, i + 1 == candidates.size() && candidates.size() > 1};
  }
  return std::nullopt;
}

ServedAsset answer_asset(const AssetMatch& match, AssetBytes bytes,
                         std::optional<std::string_view> range_header) {
  const AssetEntry& entry = *match.entry;
  const std::string_view all = bytes.bytes;
  ServedAsset out;
  out.path = std::string(entry.path);
  out.fallback = match.fallback;
  // Type and policy follow the entry that answered, not the requested path: an unknown path served
  // by "/index.html" gets that page's type and policy.
  out.content_type = content_type_for(entry.path, all);
  if (const auto policy = response_policy_for(entry.path)) out.content_security_policy = *policy;
  const auto range = decide_range(range_header, all.size());
  if (range.kind == RangeKind::Partial) {
    out.status = 206;
    out.content_range =
        fmt::format("bytes {}-{}/{}", range.range.first, range.range.last, all.size());
    // `last` is inclusive, hence the + 1: 0 to 499 is 500 bytes.
    out.body = all.substr(range.range.first, range.range.last - range.range.first + 1);
  } else if (range.kind == RangeKind::Unsatisfiable) {
    out.status = 416;
    out.content_range = fmt::format("bytes */{}", all.size());
  } else {
    out.body = all;
  }
  // Moving the owner leaves the string where it is, so `body` stays valid. An empty body, as with
  // status 416, needs no owner.
  if (!out.body.empty()) out.storage = std::move(bytes.owner);
  return out;
}

[[nodiscard]] std::expected<ServedAsset, std::string> serve_asset(
    const AssetTable& table, std::string_view request_path,
    std::optional<std::string_view> range_header) {
  const auto match = find_asset(table, request_path);
  if (!match) return std::unexpected(fmt::format("asset not found: {}", request_path));
  auto bytes = decode_asset(*match->entry);
  if (!bytes) return std::unexpected(bytes.error());
  // The string reaches its final place before the view is taken. A view made earlier could dangle,
  // because moving a short string copies its characters to a new address.
  auto owned = std::make_shared<const std::string>(std::move(*bytes));
  return answer_asset(*match, AssetBytes{*owned, owned}, range_header);
}

[[nodiscard]] std::expected<ServedAsset, std::string> serve_asset(
    AssetCache& cache, std::string_view request_path,
    std::optional<std::string_view> range_header) {
  const auto match = find_asset(cache.table(), request_path);
  if (!match) return std::unexpected(fmt::format("asset not found: {}", request_path));
  auto bytes = cache.bytes(*match->entry);
  if (!bytes) return std::unexpected(bytes.error());
  return answer_asset(*match, std::move(*bytes), range_header);
}

}  // namespace zendrik::shell

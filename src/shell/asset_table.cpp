/*
 * Looks up an embedded asset by its URL path and turns its stored bytes back into content. An
 * entry from `find` goes to `decode_asset`, which copies raw bytes and sends the rest through
 * `brotli_decode`; either way the length must equal the recorded size.
 */
#include "shell/asset_table.h"

#include <algorithm>

#include <brotli/decode.h>
#include <fmt/format.h>

namespace zendrik::shell {

const AssetEntry* AssetTable::find(std::string_view path) const {
  // Gives the first entry not below `path`, so the equality test must reject a neighbour: with
  // "/a" and "/c" stored, "/b" lands on "/c" and yields null.
  const auto it =
      std::lower_bound(entries_.begin(), entries_.end(), path,
                       [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  return it != entries_.end() && it->path == path ? &*it : nullptr;
}

bool brotli_decode(std::string_view stored, std::size_t size, std::string& out) {
  out.resize(size);
  std::size_t decoded = size;
  // One spare byte catches a stream that decodes to more than recorded.
  std::string spare;
  // An output byte from a stream recorded as empty makes `decoded` 1 instead of 0, which fails the
  // check below. For larger sizes the decoder itself reports that the buffer is too small.
  if (size == 0) {
    spare.resize(1);
    decoded = 1;
  }
  auto* target = reinterpret_cast<uint8_t*>(size == 0 ? spare.data() : out.data());
  const auto rc = BrotliDecoderDecompress(
      stored.size(), reinterpret_cast<const uint8_t*>(stored.data()), &decoded, target);
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != size) return false;
  return true;
}

[[nodiscard]] std::expected<std::string, std::string> decode_asset(const AssetEntry& entry) {
  const std::string_view stored(entry.data, entry.stored_size);
  if (entry.raw) {
    if (entry.stored_size != entry.size)
      return std::unexpected(fmt::format("asset not found: {}", entry.path));
    return std::string(stored);
  }
  std::string out;
  if (!brotli_decode(stored, entry.size, out))
    return std::unexpected(fmt::format("asset not found: {}", entry.path));
  return out;
}

}  // namespace zendrik::shell

// The embedded asset table: the built interface, compiled into the program
// by tools/embed_assets as string literals. Each entry is one file, stored
// as a brotli stream or, for already-compressed media, as its raw bytes.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace zendrik::shell {

struct AssetEntry {
  std::string_view path;  // the URL path, beginning with "/"
  const char* data = nullptr;
  std::size_t stored_size = 0;  // bytes of `data`; taken from the table, never strlen
  std::size_t size = 0;         // bytes once decoded
  bool raw = false;             // stored as-is, not brotli
};

class AssetTable {
 public:
  constexpr AssetTable() = default;
  constexpr explicit AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}

  // The entry stored under `path` ("/"-prefixed), or null.
  const AssetEntry* find(std::string_view path) const;
  std::span<const AssetEntry> entries() const { return entries_; }

 private:
  std::span<const AssetEntry> entries_;  // sorted by path
};

// Decodes one entry's bytes; a stream that does not decode to exactly the
// recorded size fails with "asset not found: {path}".
[[nodiscard]] std::expected<std::string, std::string> decode_asset(const AssetEntry& entry);

// Brotli-decodes `stored` into exactly `size` bytes; false on any mismatch.
bool brotli_decode(std::string_view stored, std::size_t size, std::string& out);

}  // namespace zendrik::shell

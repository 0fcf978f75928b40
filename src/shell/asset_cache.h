// The decoded bytes of an asset table, kept after the first request: a
// script asked for again is served from memory, without a second brotli
// decode and without a copy. Raw entries (already-compressed media) need no
// decoding and are the table's own bytes.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/asset_table.h"

namespace zendrik::shell {

// The bytes of one entry. `owner` keeps them alive; it is null when they are
// the table's own (static) bytes.
struct AssetBytes {
  std::string_view bytes;
  std::shared_ptr<const std::string> owner;
};

// Safe to use from any thread. Holds every brotli entry it decoded for its
// whole life (the interface's files, a few MiB in all).
class AssetCache {
 public:
  explicit AssetCache(const AssetTable& table);

  const AssetTable& table() const { return table_; }

  // The decoded bytes of `entry`, an entry of the table: decoded on first
  // use and kept. Fails with "asset not found: {path}" when it does not
  // decode (and caches nothing then).
  [[nodiscard]] std::expected<AssetBytes, std::string> bytes(const AssetEntry& entry);

  // The bytes of `entry` when they need no decoding now (raw, or decoded
  // before); nullopt otherwise.
  std::optional<AssetBytes> ready(const AssetEntry& entry) const;

 private:
  std::size_t index_of(const AssetEntry& entry) const;

  const AssetTable& table_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<const std::string>> decoded_;  // by entry index
};

}  // namespace zendrik::shell

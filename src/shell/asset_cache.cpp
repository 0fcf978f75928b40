#include "shell/asset_cache.h"

#include <fmt/format.h>

namespace zendrik::shell {

AssetCache::AssetCache(const AssetTable& table) : table_(table), decoded_(table.entries().size()) {}

std::size_t AssetCache::index_of(const AssetEntry& entry) const {
  return static_cast<std::size_t>(&entry - table_.entries().data());
}

std::optional<AssetBytes> AssetCache::ready(const AssetEntry& entry) const {
  if (entry.raw) {
    if (entry.stored_size != entry.size) return std::nullopt;  // bytes() reports it
    return AssetBytes{std::string_view(entry.data, entry.stored_size), nullptr};
  }
  std::lock_guard lock(mutex_);
  const auto& kept = decoded_[index_of(entry)];
  if (!kept) return std::nullopt;
  return AssetBytes{*kept, kept};
}

[[nodiscard]] std::expected<AssetBytes, std::string> AssetCache::bytes(const AssetEntry& entry) {
  if (auto done = ready(entry)) return std::move(*done);
  if (entry.raw) return std::unexpected(fmt::format("asset not found: {}", entry.path));
  // Decoded outside the lock, so requests for other entries are not held
  // up; when two threads decode the same entry, the first result is kept.
  auto decoded = std::make_shared<std::string>();
  if (!brotli_decode(std::string_view(entry.data, entry.stored_size), entry.size, *decoded))
    return std::unexpected(fmt::format("asset not found: {}", entry.path));
  std::lock_guard lock(mutex_);
  auto& kept = decoded_[index_of(entry)];
  if (!kept) kept = std::move(decoded);
  return AssetBytes{*kept, kept};
}

}  // namespace zendrik::shell

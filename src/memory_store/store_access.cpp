/*
 * Finds the database file of an account and hands out the open connection to it. with_connection
 * calls database_path before it takes the lock and connection_for while holding it, with the path
 * as the cache key.
 */
#include "memory_store/store_access.h"

#include <system_error>

#include "memory_store/schema.h"
#include "memory_store/segment.h"
#include "platform/folders.h"
#include "platform/os_error.h"

namespace zendrik::memory_store {

[[nodiscard]] std::expected<std::filesystem::path, std::string> database_path(
    std::string_view account) {
  const auto segment = safe_segment(account);
  if (!segment) return std::unexpected(std::string(kAccountRequired));
  const auto data = platform::shell_app_data_dir();
  if (!data) return std::unexpected(std::string(kNoDataFolder));
  const auto folder = *data / kDatabaseFolder / *segment;
  std::error_code error;
  // A folder that already exists is no error, and a failure comes back in error instead of as an
  // exception.
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(platform::os_error_text(error));
  return folder / kDatabaseFile;
}

namespace detail {

[[nodiscard]] std::expected<sqlite::Connection*, std::string> connection_for(
    ConnectionCache& cache, const std::filesystem::path& path) {
  if (const auto it = cache.find(path); it != cache.end()) return &it->second;
  auto opened = open(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  // A std::map never moves its elements, so the pointer stays valid when connections for other
  // accounts are added.
  return &cache.emplace(path, std::move(*opened)).first->second;
}

}  // namespace detail
}  // namespace zendrik::memory_store

// The one way to an account's memory database: the file's path, the cache
// of open connections (the registered MemoryStoreState) and the lock that
// guards it.
//
// The lock is held for the whole of an operation's database work, opening
// and migrating included, so a connection is only ever used by one thread
// and memory-store operations of all accounts run one at a time. Connections
// stay open and cached for the life of the state, also after a statement on
// them failed; a failed open caches nothing. An exception that escapes an
// operation poisons the lock for good: every later access, for any account,
// answers kStoreUnavailable.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "lib/app_context.h"
#include "lib/guarded.h"
#include "lib/state_registry.h"
#include "sqlite/connection.h"

namespace zendrik::memory_store {

inline constexpr std::string_view kAccountRequired = "Account is required";
inline constexpr std::string_view kStoreUnavailable = "memory store is unavailable";
inline constexpr std::string_view kNoDataFolder = "Application data directory is unavailable";
inline constexpr std::string_view kDatabaseFolder = "memory";
inline constexpr std::string_view kDatabaseFile = "memory.sqlite";

// <application data>/memory/<segment>/memory.sqlite, after creating its
// folder. Fails with kAccountRequired, kNoDataFolder or the system's error.
[[nodiscard]] std::expected<std::filesystem::path, std::string> database_path(
    std::string_view account);

// Open connections by database file path.
using ConnectionCache = std::map<std::filesystem::path, sqlite::Connection>;

struct MemoryStoreState {
  static constexpr std::string_view kStateName = "MemoryStoreState";
  Guarded<ConnectionCache> connections;
};

namespace detail {
// Under the held lock: the cached connection for `path`, opened on first use.
[[nodiscard]] std::expected<sqlite::Connection*, std::string> connection_for(
    ConnectionCache& cache, const std::filesystem::path& path);
}  // namespace detail

// Runs `operation(sqlite::Connection&)`, which answers std::expected<R,
// std::string>, on the account's connection under the lock of the app's
// MemoryStoreState.
template <class F>
auto with_connection(AppHandle& app, std::string_view account, F&& operation)
    -> std::invoke_result_t<F&, sqlite::Connection&> {
  using Result = std::invoke_result_t<F&, sqlite::Connection&>;
  auto path = database_path(account);
  if (!path) return Result(std::unexpect, std::move(path.error()));
  // Held until the operation ends: commands may still run on pool threads
  // while the process exits.
  const std::shared_ptr<MemoryStoreState> store = app.states().get<MemoryStoreState>();
  if (!store) return Result(std::unexpect, std::string(kStoreUnavailable));
  auto cache = store->connections.lock();
  if (!cache) return Result(std::unexpect, std::string(kStoreUnavailable));
  auto db = detail::connection_for(**cache, *path);
  if (!db) return Result(std::unexpect, std::move(db.error()));
  return operation(**db);
}

}  // namespace zendrik::memory_store

// One SQLite connection and its cache of prepared statements.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sqlite/sql.h"
#include "sqlite/statement.h"

struct sqlite3;

namespace zendrik::sqlite {

class Connection {
 public:
  // sqlite3_open_v2 with these SQLITE_OPEN_* flags. On failure nothing stays
  // open and the answer is SQLite's error text.
  [[nodiscard]] static std::expected<Connection, std::string> open(
      const std::filesystem::path& path, int flags);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Finalizes the cached statements, then closes the connection.
  ~Connection();

  // A statement from this connection's cache, keyed by its SQL text: compiled
  // once (SQLITE_PREPARE_PERSISTENT) and reused for the connection's life.
  // When the cached one is already in use further up the stack, a one-off
  // copy is compiled for this use.
  [[nodiscard]] std::expected<Use, std::string> cached(Sql sql);
  // A statement compiled for this one use.
  [[nodiscard]] std::expected<Use, std::string> prepare(Sql sql);
  // Runs a script of our own (several statements, rows ignored).
  [[nodiscard]] Status execute(Sql script);

  [[nodiscard]] Status set_busy_timeout(std::chrono::milliseconds timeout);
  // Rows changed by the last finished insert, update or delete.
  std::int64_t changes() const;
  // True when no transaction is open.
  bool autocommit() const;
  std::string error_text() const;
  std::size_t cached_count() const { return cache_.size(); }
  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  [[nodiscard]] std::expected<std::unique_ptr<Statement>, std::string> compile(std::string_view sql,
                                                                               unsigned flags);

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string_view, std::unique_ptr<Statement>> cache_;
};

}  // namespace zendrik::sqlite

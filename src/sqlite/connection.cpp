/*
 * Opens a SQLite connection and hands out guarded uses of statements compiled on it. cached()
 * looks the SQL text up and compiles on a miss, while prepare() compiles each time and gives the
 * statement to the returned Use. A Use must end before its connection is destroyed, since it works
 * on that connection's handle and may borrow a cached statement.
 */
#include "sqlite/connection.h"

#include <sqlite3.h>

#include <utility>

namespace zendrik::sqlite {

[[nodiscard]] std::expected<Connection, std::string> Connection::open(
    const std::filesystem::path& path, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // SQLite usually allocates a handle even when opening fails, so it is closed here, after the
    // message has been copied out of it. Closing null does nothing.
    sqlite3_close(db);
    return std::unexpected(std::move(text));
  }
  return Connection(db);
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {
  other.cache_.clear();
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // old takes over the present handle and statements, and its destructor finalizes and closes
    // them at the end of this block.
    Connection old(std::move(*this));
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
    other.cache_.clear();
  }
  return *this;
}

Connection::~Connection() {
  cache_.clear();  // finalize before closing
  if (db_ != nullptr) sqlite3_close(db_);
}

[[nodiscard]] std::expected<std::unique_ptr<Statement>, std::string> Connection::compile(
    std::string_view sql, unsigned flags) {
  sqlite3_stmt* stmt = nullptr;
  const int rc =
      sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), flags, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(error_text());
  }
  return std::make_unique<Statement>(db_, stmt);
}

[[nodiscard]] std::expected<Use, std::string> Connection::cached(Sql sql) {
  // The key views the literal itself, which lives as long as the program.
  const auto it = cache_.find(sql.view());
  if (it != cache_.end()) {
    if (!it->second->in_use()) return Use(*it->second);
    return prepare(sql);
  }
  auto statement = compile(sql.view(), SQLITE_PREPARE_PERSISTENT);
  if (!statement) return std::unexpected(std::move(statement.error()));
  // The slot is made only after a successful compile, so a failure leaves no null entry for a
  // later lookup to dereference. The unique_ptr keeps the Statement's address stable for a
  // borrowing Use when the map rehashes.
  auto& slot = cache_[sql.view()];
  slot = std::move(*statement);
  return Use(*slot);
}

[[nodiscard]] std::expected<Use, std::string> Connection::prepare(Sql sql) {
  auto statement = compile(sql.view(), 0);
  if (!statement) return std::unexpected(std::move(statement.error()));
  return Use(std::move(*statement));
}

[[nodiscard]] Status Connection::execute(Sql script) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, script.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  // Copied first, because sqlite3_free releases the buffer that message points to.
  std::string text = message != nullptr ? message : error_text();
  sqlite3_free(message);
  return std::unexpected(std::move(text));
}

[[nodiscard]] Status Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
  if (sqlite3_busy_timeout(db_, static_cast<int>(timeout.count())) != SQLITE_OK)
    return std::unexpected(error_text());
  return {};
}

std::int64_t Connection::changes() const {
  return sqlite3_changes64(db_);
}

bool Connection::autocommit() const {
  return sqlite3_get_autocommit(db_) != 0;
}

std::string Connection::error_text() const {
  return sqlite3_errmsg(db_);
}

}  // namespace zendrik::sqlite

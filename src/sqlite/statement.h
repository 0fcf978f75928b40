// Prepared statements and the guard that uses one.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sqlite/sql.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zendrik::sqlite {

// Owns one compiled statement; finalizes it when destroyed.
class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* handle() const { return stmt_; }
  sqlite3* db() const { return db_; }
  bool in_use() const { return in_use_; }

 private:
  friend class Use;
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  bool in_use_ = false;
};

// One use of a statement: bind, step, read columns. Destroying the guard
// resets the statement and clears its bindings on every path, errors and
// exceptions included: a statement left mid-step would keep a read
// transaction open and stall write-ahead-log checkpoints.
//
// Parameters are numbered from 1, like "?1" in the SQL. A failed bind is
// kept and answered by the next step().
class Use {
 public:
  // Borrows a cached statement (which must outlive the guard).
  explicit Use(Statement& statement);
  // Owns a one-off statement, finalized with the guard.
  explicit Use(std::unique_ptr<Statement> statement);
  ~Use();
  Use(Use&& other) noexcept;
  Use& operator=(Use&&) = delete;
  Use(const Use&) = delete;

  Use& bind(int index, std::int64_t value);
  Use& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Use& bind(int index, std::string_view text);
  Use& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Use& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Use& bind(int index, std::nullptr_t);
  template <class T>
  Use& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, nullptr);
  }

  // Advances to the next row: true on a row, false when done.
  [[nodiscard]] std::expected<bool, std::string> step();
  // Steps until done (rows, if any, are passed over).
  [[nodiscard]] Status run();

  // Columns of the current row, numbered from 0.
  int column_count() const;
  int column_type(int index) const;  // SQLITE_INTEGER, SQLITE_TEXT, SQLITE_NULL, ...
  bool is_null(int index) const;
  std::int64_t column_int64(int index) const;
  double column_double(int index) const;
  // Valid until the next step or the end of the guard.
  std::string_view column_text(int index) const;
  // Typed reads that fail on another storage class, naming the column.
  [[nodiscard]] std::expected<std::int64_t, std::string> int64_at(int index) const;
  [[nodiscard]] std::expected<std::string_view, std::string> text_at(int index) const;

 private:
  void release();
  std::string error_text() const;

  Statement* statement_;
  std::unique_ptr<Statement> owned_;
  std::optional<std::string> bind_error_;
};

}  // namespace zendrik::sqlite

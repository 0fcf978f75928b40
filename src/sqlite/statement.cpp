/*
 * Runs a compiled statement through a guard that binds values, steps over rows and reads columns.
 * The in_use_ flag is raised when a guard takes the statement and lowered in release(), which is
 * how Connection::cached() knows that a statement is busy. Bind calls return the guard for
 * chaining and store their error, so the caller needs to check only step() or run().
 */
#include "sqlite/statement.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <utility>

namespace zendrik::sqlite {
namespace {

std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "integer";
    case SQLITE_FLOAT: return "real";
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "blob";
    default: return "null";
  }
}

}  // namespace

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

Use::Use(Statement& statement) : statement_(&statement) {
  statement_->in_use_ = true;
}

// statement_ is declared before owned_, so get() reads the pointer before it is moved away.
Use::Use(std::unique_ptr<Statement> statement)
    : statement_(statement.get()), owned_(std::move(statement)) {
  statement_->in_use_ = true;
}

// Nulling the source's pointer makes its release() return early, so the statement is reset once,
// by the new guard.
Use::Use(Use&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)),
      owned_(std::move(other.owned_)),
      bind_error_(std::move(other.bind_error_)) {}

Use::~Use() {
  release();
}

void Use::release() {
  if (statement_ == nullptr) return;
  // The result of reset repeats the last step's error, already answered.
  sqlite3_reset(statement_->stmt_);
  // A reset keeps the bound values, so they are cleared separately; otherwise the next use of a
  // cached statement could run with old parameters.
  sqlite3_clear_bindings(statement_->stmt_);
  statement_->in_use_ = false;
  statement_ = nullptr;
  // Comes last because it destroys an owned statement, which the lines above still touch.
  owned_.reset();
}

std::string Use::error_text() const {
  return sqlite3_errmsg(statement_->db_);
}

Use& Use::bind(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(statement_->stmt_, index, value);
  // The first failure is kept, so a later one cannot hide the original cause.
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = error_text();
  return *this;
}

Use& Use::bind(int index, std::string_view text) {
  // An empty view may have no data pointer, which SQLite would bind as NULL.
  const char* data = text.data() != nullptr ? text.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the text at once, so the caller's buffer may go away before
  // step().
  const int rc = sqlite3_bind_text64(statement_->stmt_, index, data, text.size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = error_text();
  return *this;
}

Use& Use::bind(int index, std::nullptr_t) {
  const int rc = sqlite3_bind_null(statement_->stmt_, index);
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = error_text();
  return *this;
}

[[nodiscard]] std::expected<bool, std::string> Use::step() {
  // The stored error is not cleared, so after a failed bind the statement is not run by this guard
  // at all.
  if (bind_error_) return std::unexpected(*bind_error_);
  const int rc = sqlite3_step(statement_->stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error_text());
}

[[nodiscard]] Status Use::run() {
  while (true) {
    auto row = step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
  }
}

int Use::column_count() const {
  return sqlite3_column_count(statement_->stmt_);
}

int Use::column_type(int index) const {
  return sqlite3_column_type(statement_->stmt_, index);
}

bool Use::is_null(int index) const {
  return column_type(index) == SQLITE_NULL;
}

std::int64_t Use::column_int64(int index) const {
  return sqlite3_column_int64(statement_->stmt_, index);
}

double Use::column_double(int index) const {
  return sqlite3_column_double(statement_->stmt_, index);
}

std::string_view Use::column_text(int index) const {
  const auto* text = sqlite3_column_text(statement_->stmt_, index);
  if (text == nullptr) return {};
  // The size is asked for after the text, since sqlite3_column_text may convert the value and
  // change its byte count.
  const int size = sqlite3_column_bytes(statement_->stmt_, index);
  return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(size)};
}

[[nodiscard]] std::expected<std::int64_t, std::string> Use::int64_at(int index) const {
  // The type is checked before the read because SQLite converts silently: the text "abc" would
  // come back as 0.
  const int type = column_type(index);
  if (type != SQLITE_INTEGER)
    return std::unexpected(fmt::format("column {} (`{}`) holds {}, not an integer", index,
                                       sqlite3_column_name(statement_->stmt_, index),
                                       storage_class_name(type)));
  return column_int64(index);
}

[[nodiscard]] std::expected<std::string_view, std::string> Use::text_at(int index) const {
  const int type = column_type(index);
  if (type != SQLITE_TEXT)
    return std::unexpected(fmt::format("column {} (`{}`) holds {}, not text", index,
                                       sqlite3_column_name(statement_->stmt_, index),
                                       storage_class_name(type)));
  return column_text(index);
}

}  // namespace zendrik::sqlite

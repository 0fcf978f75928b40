/*
 * Opens a transaction on a connection and ends it through that connection's statement cache. A
 * non-null connection_ marks a guard that may still have to roll back; a successful commit() and a
 * move both clear it. The connection must outlive the guard and not be moved meanwhile, since only
 * its address is kept.
 */
#include "sqlite/transaction.h"

#include <utility>

namespace zendrik::sqlite {

[[nodiscard]] std::expected<Transaction, std::string> Transaction::begin(Connection& connection,
                                                                         Sql begin) {
  auto statement = connection.cached(begin);
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto done = statement->run(); !done) return std::unexpected(std::move(done.error()));
  return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction::~Transaction() {
  if (connection_ == nullptr || connection_->autocommit()) return;
  // A failed rollback leaves nothing better to do; the connection reports
  // the state to its next user.
  if (auto rollback = connection_->cached("ROLLBACK")) (void)rollback->run();
}

[[nodiscard]] Status Transaction::commit() {
  auto statement = connection_->cached("COMMIT");
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto done = statement->run(); !done) return std::unexpected(std::move(done.error()));
  // Reached only on success: after a failed COMMIT the pointer stays, so the destructor can still
  // roll back.
  connection_ = nullptr;
  return {};
}

}  // namespace zendrik::sqlite

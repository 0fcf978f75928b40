// A transaction that rolls back unless committed.
#pragma once

#include <expected>
#include <string>

#include "sqlite/connection.h"

namespace zendrik::sqlite {

class Transaction {
 public:
  // Sends `begin` ("BEGIN", "BEGIN DEFERRED", "BEGIN IMMEDIATE").
  [[nodiscard]] static std::expected<Transaction, std::string> begin(Connection& connection,
                                                                     Sql begin = "BEGIN DEFERRED");

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  // Rolls back when commit() did not succeed. "ROLLBACK" is sent only while
  // a transaction is still open: SQLite may already have rolled it back on
  // its own (after some errors), and a second one would fail.
  ~Transaction();

  [[nodiscard]] Status commit();

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}
  Connection* connection_;
};

}  // namespace zendrik::sqlite

// The SQLite layer: cached statements, the reset guard, binding, transactions.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>

#include "sqlite/connection.h"
#include "sqlite/transaction.h"
#include "support/temp_dir.h"

namespace zendrik::sqlite {
namespace {

constexpr int kCreate = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;

class SqliteLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Connection::open(file(), kCreate);
    ASSERT_TRUE(opened) << opened.error();
    db_.emplace(std::move(*opened));
    ASSERT_TRUE(
        db_->execute("pragma journal_mode = WAL; create table t (k integer primary key, "
                     "v text); insert into t values (1, 'one'), (2, 'two'), (3, 'three');"));
  }
  std::filesystem::path file() const { return temp_.path() / "test.sqlite"; }
  std::int64_t count() {
    auto q = db_->cached("select count(*) from t");
    EXPECT_TRUE(q && q->step().value_or(false));
    return q->column_int64(0);
  }
  // A checkpoint from another connection: 0 when no reader holds it back.
  std::string checkpoint_busy() {
    auto other = Connection::open(file(), SQLITE_OPEN_READWRITE);
    EXPECT_TRUE(other);
    auto q = other->prepare("pragma wal_checkpoint(truncate)");
    EXPECT_TRUE(q && q->step().value_or(false));
    return std::string(q->column_text(0));
  }

  test::TempDir temp_;
  std::optional<Connection> db_;
};

TEST_F(SqliteLayer, CachedStatementsAreCompiledOnceAndReset) {
  for (int i = 0; i < 3; ++i) {
    auto q = db_->cached("select v from t where k = ?1");
    ASSERT_TRUE(q);
    auto row = q->bind(1, 2).step();
    ASSERT_TRUE(row && *row);
    EXPECT_EQ(q->column_text(0), "two");
    // Left mid-step on purpose: the guard resets it.
  }
  EXPECT_EQ(db_->cached_count(), 1u);
  EXPECT_EQ(checkpoint_busy(), "0");
}

TEST_F(SqliteLayer, ANestedUseOfOneStatementGetsItsOwnCopy) {
  auto outer = db_->cached("select k from t order by k");
  ASSERT_TRUE(outer && outer->step().value());
  auto inner = db_->cached("select k from t order by k");
  ASSERT_TRUE(inner && inner->step().value());
  ASSERT_TRUE(outer->step().value());
  EXPECT_EQ(outer->column_int64(0), 2);
  EXPECT_EQ(inner->column_int64(0), 1);
  EXPECT_EQ(db_->cached_count(), 1u);
}

TEST_F(SqliteLayer, BindsNullsOptionalsAndEmptyText) {
  const auto insert = [&](auto k, auto v) {
    auto statement = db_->cached("insert into t (k, v) values (?1, ?2)");
    ASSERT_TRUE(statement->bind(1, k).bind(2, v).run());
  };
  insert(10, std::string_view());
  insert(11, std::optional<std::string>());
  insert(std::int64_t{12}, std::optional<std::string>("x"));
  auto q = db_->cached("select k, typeof(v) from t where k >= 10 order by k");
  std::vector<std::string> types;
  while (q->step().value()) types.emplace_back(q->column_text(1));
  EXPECT_EQ(types, (std::vector<std::string>{"text", "null", "text"}));

  // A bind error is answered by the step; bindings never leak into the next use.
  auto bad = db_->cached("select ?1");
  auto stepped = bad->bind(2, 1).step();
  ASSERT_FALSE(stepped);
  EXPECT_EQ(stepped.error(), "column index out of range");
  auto again = db_->cached("select ?1");
  ASSERT_TRUE(again->step().value());
  EXPECT_TRUE(again->is_null(0));
}

TEST_F(SqliteLayer, TypedReadsNameTheColumn) {
  auto q = db_->cached("select v, k from t where k = 1");
  ASSERT_TRUE(q->step().value());
  EXPECT_EQ(q->text_at(0).value(), "one");
  EXPECT_EQ(q->int64_at(0).error(), "column 0 (`v`) holds text, not an integer");
  EXPECT_EQ(q->text_at(1).error(), "column 1 (`k`) holds integer, not text");
}

TEST_F(SqliteLayer, ErrorsAreSqlitesOwnText) {
  EXPECT_EQ(db_->cached("select nope from t").error(), "no such column: nope");
  auto dup = db_->cached("insert into t (k, v) values (1, 'again')");
  EXPECT_EQ(dup->run().error(), "UNIQUE constraint failed: t.k");
  EXPECT_EQ(db_->execute("select 1; bogus;").error(), "near \"bogus\": syntax error");
}

TEST_F(SqliteLayer, ATransactionRollsBackUnlessCommitted) {
  {
    auto tx = Transaction::begin(*db_);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db_->execute("delete from t"));
    EXPECT_EQ(count(), 0);
  }
  EXPECT_TRUE(db_->autocommit());
  EXPECT_EQ(count(), 3);
  {
    auto tx = Transaction::begin(*db_, "BEGIN IMMEDIATE");
    ASSERT_TRUE(db_->execute("delete from t where k = 1"));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(count(), 2);
  // Ended behind its back (as SQLite does after some errors): no second
  // ROLLBACK, nothing breaks.
  {
    auto tx = Transaction::begin(*db_);
    ASSERT_TRUE(db_->execute("delete from t; rollback;"));
  }
  EXPECT_TRUE(db_->autocommit());
  EXPECT_EQ(count(), 2);
}

TEST_F(SqliteLayer, AFailedOpenAnswersTheError) {
  auto missing = Connection::open(temp_.path() / "no" / "such" / "file", SQLITE_OPEN_READWRITE);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "unable to open database file");
}

}  // namespace
}  // namespace zendrik::sqlite

// A memory store on real files under a temporary XDG_DATA_HOME, with a
// second, independent connection for looking at (and tampering with) them.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "lib/headless_app.h"
#include "lib/state_registry.h"
#include "memory_store/chat_store.h"
#include "memory_store/commands.h"
#include "memory_store/store_access.h"
#include "sqlite/connection.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zendrik::memory_store::test {

using zendrik::test::ScopedEnv;
using zendrik::test::TempDir;

// Takes the text of a JSON array and copies its elements out. Malformed text or another kind of
// value throws, which fails the test.
inline std::vector<boost::json::value> json_list(std::string_view array_text) {
  const auto parsed = boost::json::parse(array_text);
  return {parsed.as_array().begin(), parsed.as_array().end()};
}

// Every row of a query, each column as text ("NULL" for null).
inline std::vector<std::vector<std::string>> rows(sqlite::Connection& db, sqlite::Sql sql,
                                                  std::string_view param = {}) {
  std::vector<std::vector<std::string>> out;
  auto query = db.prepare(sql);
  EXPECT_TRUE(query) << query.error();
  if (!query) return out;
  // An empty param counts as no parameter, so an empty string cannot be bound through this helper.
  if (!param.empty()) query->bind(1, param);
  while (true) {
    auto row = query->step();
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. On
    // a failed step the rows read so far are returned, as at the normal end.
    EXPECT_TRUE(row) << row.error();
    if (!row || !*row) return out;
    std::vector<std::string> columns;
    for (int i = 0; i < query->column_count(); ++i)
      columns.emplace_back(query->is_null(i) ? "NULL" : std::string(query->column_text(i)));
    out.push_back(std::move(columns));
  }
}

// A failing ASSERT leaves only this function; the calling test carries on.
inline void exec(sqlite::Connection& db, sqlite::Sql sql) {
  auto done = db.execute(sql);
  ASSERT_TRUE(done) << done.error();
}

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() { register_states(states_); }

  // Only joins the parts: the account must already be in its folder form, without spaces to trim
  // or characters to replace.
  std::filesystem::path file_of(std::string_view account) const {
    return temp_.path() / "data" / "com.zendrik.desktop" / "memory" / account / "memory.sqlite";
  }

  // A second connection to the account's file, as another program would have.
  sqlite::Connection peer(std::string_view account) const {
    auto db = sqlite::Connection::open(file_of(account), SQLITE_OPEN_READWRITE);
    EXPECT_TRUE(db) << db.error();
    (void)db->set_busy_timeout(std::chrono::milliseconds(5000));
    return std::move(*db);
  }

  std::expected<bool, std::string> write(std::string_view account, std::string_view chat,
                                         std::string_view messages) {
    return chat_store_write(app_, std::string(account), std::string(chat), json_list(messages));
  }

  // The order of the members matters. Both variables are built from temp_, and app_ from states_;
  // destruction runs backwards, so the app and the states go before the environment is restored
  // and the folder removed.
  TempDir temp_;
  ScopedEnv data_{"XDG_DATA_HOME", (temp_.path() / "data").string()};
  ScopedEnv home_{"HOME", (temp_.path() / "home").string()};
  StateRegistry states_;
  HeadlessApp app_{states_};
};

}  // namespace zendrik::memory_store::test

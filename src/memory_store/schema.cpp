/*
 * Opens the memory database and brings its tables up to date. The connection settings are applied
 * first and the migration runs last, so it already works with write-ahead logging and the busy
 * timeout in place. The migration reads the stored version, runs the batches that version lacks,
 * feeds the stored chat messages through the indexer and only then writes the new version. A step
 * that fails ends the chain, and its error text travels up to the caller of open.
 */
#include "memory_store/schema.h"

#include <sqlite3.h>

#include <vector>

#include "lib/json.h"
#include "memory_store/indexing.h"

namespace zendrik::memory_store {
namespace {

// Version 0 to 1: chats and KIV records.
constexpr sqlite::Sql kFirstBatch = R"sql(
create table if not exists chat (
  chat_id text primary key,
  updated_at integer not null,
  message_count integer not null
);
create table if not exists chat_message (
  chat_id text not null,
  position integer not null,
  message_id text,
  role text,
  created_at integer,
  hash text not null,
  body text not null,
  primary key (chat_id, position)
) without rowid;
create table if not exists kiv_project (
  record_id text primary key,
  project_id text,
  schema integer,
  views text,
  updated_at text
);
create table if not exists kiv_event (
  record_id text not null,
  position integer not null,
  event_id text not null,
  event_time text,
  recorded_time text,
  source_key text,
  body text not null,
  primary key (record_id, position)
) without rowid;
create index if not exists kiv_event_by_id on kiv_event (record_id, event_id);
)sql";

// Version 1 to 2: the memory index. memory_fts holds no text of its own
// (external content); the triggers keep it in step with memory_chunk, so
// writers only ever change memory_chunk.
constexpr sqlite::Sql kSecondBatch = R"sql(
create table if not exists memory_chunk (
  id integer primary key,
  kind text not null,
  source_id text not null,
  pos integer not null,
  piece integer not null,
  role text,
  created_at integer,
  title text,
  text text not null,
  unique (kind, source_id, pos, piece)
);
create virtual table if not exists memory_fts using fts5 (
  title,
  text,
  content = 'memory_chunk',
  content_rowid = 'id',
  tokenize = 'unicode61 remove_diacritics 2'
);
create trigger if not exists memory_chunk_ai after insert on memory_chunk begin
  insert into memory_fts (rowid, title, text) values (new.id, new.title, new.text);
end;
create trigger if not exists memory_chunk_ad after delete on memory_chunk begin
  insert into memory_fts (memory_fts, rowid, title, text)
    values ('delete', old.id, old.title, old.text);
end;
create trigger if not exists memory_chunk_au after update on memory_chunk begin
  insert into memory_fts (memory_fts, rowid, title, text)
    values ('delete', old.id, old.title, old.text);
  insert into memory_fts (rowid, title, text) values (new.id, new.title, new.text);
end;
create table if not exists memory_document (
  kind text not null,
  source_id text not null,
  fingerprint text not null,
  primary key (kind, source_id)
) without rowid;
)sql";

[[nodiscard]] std::expected<std::int64_t, std::string> user_version(sqlite::Connection& db) {
  auto query = db.prepare("pragma user_version");
  if (!query) return std::unexpected(std::move(query.error()));
  auto row = query->step();
  if (!row) return std::unexpected(std::move(row.error()));
  return *row ? query->column_int64(0) : 0;
}

struct StoredRow {
  std::string chat_id;
  std::int64_t position;
  std::string body;
};

// Indexes every stored chat message. All rows are read before the first is
// indexed, so the query is finished before the index is written.
[[nodiscard]] sqlite::Status reindex_chats(sqlite::Connection& db) {
  // Holds the bodies of the whole chat_message table at once, so the memory needed grows with the
  // stored history. Only a migration pays for this, not an ordinary open.
  std::vector<StoredRow> rows;
  {
    auto query =
        db.prepare("select chat_id, position, body from chat_message order by chat_id, position");
    if (!query) return std::unexpected(std::move(query.error()));
    while (true) {
      auto row = query->step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) break;
      // SQLite's column text lasts only until the next step, so it is copied into strings here.
      rows.push_back({std::string(query->column_text(0)), query->column_int64(1),
                      std::string(query->column_text(2))});
    }
  }
  // The first message that cannot be indexed ends the loop. Messages before it may already be in
  // the index, and the next open goes through them again, so index_message has to accept a message
  // it has indexed before.
  for (const StoredRow& row : rows) {
    auto message = parse_json(row.body);
    if (!message) continue;  // a body that is not JSON has nothing to index
    if (auto indexed = index_message(db, row.chat_id, row.position, *message); !indexed)
      return indexed;
  }
  return {};
}

// Version 0 runs both batches, version 1 only the second, and version 2 or higher returns before
// anything is written. The statements of both batches say "if not exists", so a repeated run
// passes over what is already there. A negative version is treated like 0.
[[nodiscard]] sqlite::Status migrate(sqlite::Connection& db) {
  auto version = user_version(db);
  if (!version) return std::unexpected(std::move(version.error()));
  if (*version >= kSchemaVersion) return {};
  if (*version <= 0)
    if (auto created = db.execute(kFirstBatch); !created) return created;
  if (auto created = db.execute(kSecondBatch); !created) return created;
  // Has to follow the second batch, which creates the index tables. On a new file chat_message is
  // empty and this does nothing.
  if (auto indexed = reindex_chats(db); !indexed) return indexed;
  static_assert(kSchemaVersion == 2, "update the pragma below with the version");
  // Must stay the last step: a file marked 2 with only part of its messages indexed would return
  // early at each later open and stay incomplete.
  return db.execute("pragma user_version = 2");
}

}  // namespace

[[nodiscard]] std::expected<sqlite::Connection, std::string> open(
    const std::filesystem::path& path) {
  // SQLITE_OPEN_NOMUTEX leaves out SQLite's own lock per connection, so two threads must not use
  // the connection at the same time; the lock in store_access.h sees to that.
  auto db = sqlite::Connection::open(
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!db) return db;
  // Each further step runs only when the one before it succeeded, so ready ends up holding the
  // first error.
  sqlite::Status ready = db->execute("pragma journal_mode = WAL");
  if (ready) ready = db->execute("pragma synchronous = NORMAL");
  if (ready) ready = db->execute(kMemoryMapPragma);
  if (ready) ready = db->set_busy_timeout(kBusyTimeout);
  if (ready) ready = migrate(*db);
  // On failure *db goes out of scope here and closes.
  if (!ready) return std::unexpected(std::move(ready.error()));
  return db;
}

}  // namespace zendrik::memory_store

/*
 * Keeps an account's chats in SQLite: a `chat` row with time and count, one `chat_message` row per
 * position, and the index rows of kind 'chat' in `memory_chunk`. The chat_store_* commands borrow
 * the account's database through with_connection and run their work in its callback. Both write
 * and import end in write_chat, which makes the stored chat equal to the given list inside one
 * transaction and indexes only messages whose hash changed. The three tables have to change
 * together, since a stored hash also stands for "already indexed". The first failure stops the
 * work and is returned as text.
 */
#include "memory_store/chat_store.h"

#include <boost/json/value.hpp>

#include "lib/json.h"
#include "memory_store/indexing.h"
#include "memory_store/store_access.h"
#include "memory_store/stored_message.h"
#include "memory_store/times.h"
#include "sqlite/transaction.h"

namespace zendrik::memory_store {
namespace {

namespace json = boost::json;

// Runs one cached statement with the chat identifier as ?1 (and n as ?2).
[[nodiscard]] sqlite::Status run_for_chat(sqlite::Connection& db, sqlite::Sql sql,
                                          std::string_view chat_id,
                                          std::optional<std::int64_t> n = std::nullopt) {
  auto statement = db.cached(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  statement->bind(1, chat_id);
  // SQL that mentions ?2 must be passed with `n`, since nothing is bound to it otherwise.
  if (n) statement->bind(2, *n);
  return statement->run();
}

// Each delete runs only if the one before it succeeded, and a partial removal is undone by the
// transaction of write_chat, so call this inside one. For an identifier that is not stored the
// deletes match no rows and still succeed.
[[nodiscard]] sqlite::Status remove_chat(sqlite::Connection& db, std::string_view chat_id) {
  auto done =
      run_for_chat(db, "delete from memory_chunk where kind = 'chat' and source_id = ?1", chat_id);
  if (done) done = run_for_chat(db, "delete from chat_message where chat_id = ?1", chat_id);
  if (done) done = run_for_chat(db, "delete from chat where chat_id = ?1", chat_id);
  return done;
}

// Inserts or rewrites the message at `position` unless its stored hash is
// the same; answers whether a row changed.
[[nodiscard]] std::expected<bool, std::string> upsert_message(sqlite::Connection& db,
                                                              std::string_view chat_id,
                                                              std::int64_t position,
                                                              const StoredMessage& m) {
  // A row is identified by chat and position, not by message_id, so the conflict clause needs a
  // unique key over those two columns. When the hashes are equal the `where` turns the update into
  // nothing.
  auto upsert = db.cached(
      "insert into chat_message (chat_id, position, message_id, role, created_at, hash, body) "
      "values (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
      "on conflict (chat_id, position) do update set "
      "message_id = excluded.message_id, role = excluded.role, "
      "created_at = excluded.created_at, hash = excluded.hash, body = excluded.body "
      "where chat_message.hash <> excluded.hash");
  if (!upsert) return std::unexpected(std::move(upsert.error()));
  upsert->bind(1, chat_id)
      .bind(2, position)
      .bind(3, m.message_id)
      .bind(4, m.role)
      .bind(5, m.created_at)
      .bind(6, m.hash)
      .bind(7, m.body);
  if (auto done = upsert->run(); !done) return std::unexpected(std::move(done.error()));
  // SQLite reports the count of the latest insert, update or delete, so it must be read before
  // another such statement runs on this connection. It is 1 for a new or rewritten row and 0 when
  // the hash matched.
  return db.changes() == 1;
}

// `messages` is the whole chat, not an addition to it. If the first of three differing messages is
// removed, the other two move to positions 0 and 1, are rewritten and indexed again, and the old
// row at 2 is trimmed below.
[[nodiscard]] sqlite::Status write_messages(sqlite::Connection& db, std::string_view chat_id,
                                            const std::vector<json::value>& messages) {
  const auto n = static_cast<std::int64_t>(messages.size());
  for (std::int64_t position = 0; position < n; ++position) {
    const json::value& message = messages[static_cast<std::size_t>(position)];
    auto changed = upsert_message(db, chat_id, position, stored_message(message));
    if (!changed) return std::unexpected(std::move(changed.error()));
    // The new hash is already in the row at this point. If indexing fails, the rollback must take
    // that hash back too, or the next write would find it equal and never index the message.
    if (*changed)
      if (auto indexed = index_message(db, chat_id, position, message); !indexed) return indexed;
  }
  // Positions start at 0, so `n` is the first one past the new end: when five stored messages
  // become three, positions 3 and 4 go, and their index rows with them.
  auto done = run_for_chat(db, "delete from chat_message where chat_id = ?1 and position >= ?2",
                           chat_id, n);
  if (done)
    done = run_for_chat(
        db, "delete from memory_chunk where kind = 'chat' and source_id = ?1 and pos >= ?2",
        chat_id, n);
  if (!done) return done;
  // This row is written even when no message changed, so each successful write renews updated_at
  // and moves the chat up in list_chats. The count is at least 1, because write_chat sends an
  // empty list to remove_chat.
  auto chat = db.cached(
      "insert into chat (chat_id, updated_at, message_count) values (?1, ?2, ?3) "
      "on conflict (chat_id) do update set "
      "updated_at = excluded.updated_at, message_count = excluded.message_count");
  if (!chat) return std::unexpected(std::move(chat.error()));
  return chat->bind(1, chat_id).bind(2, now_ms()).bind(3, n).run();
}

[[nodiscard]] std::expected<bool, std::string> chat_exists(sqlite::Connection& db,
                                                           std::string_view chat_id) {
  auto query = db.cached("select 1 from chat where chat_id = ?1");
  if (!query) return std::unexpected(std::move(query.error()));
  return query->bind(1, chat_id).step();
}

}  // namespace

// Opens its own transaction, and SQLite does not nest BEGIN, so the caller must not have one open
// on `db`. DEFERRED takes no lock until the first statement that touches the database.
[[nodiscard]] sqlite::Status write_chat(sqlite::Connection& db, std::string_view chat_id,
                                        const std::vector<json::value>& messages) {
  auto transaction = sqlite::Transaction::begin(db, "BEGIN DEFERRED");
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  // An empty list means deletion: the chat is not kept with a count of 0, and it disappears from
  // list_chats.
  auto done = messages.empty() ? remove_chat(db, chat_id) : write_messages(db, chat_id, messages);
  if (!done) return done;  // the transaction rolls back
  return transaction->commit();
}

[[nodiscard]] std::expected<std::vector<json::value>, std::string> list_chats(
    sqlite::Connection& db) {
  // Chats with the same updated_at come in no fixed order.
  auto query =
      db.cached("select chat_id, updated_at, message_count from chat order by updated_at desc");
  if (!query) return std::unexpected(std::move(query.error()));
  std::vector<json::value> entries;
  while (true) {
    // A step has three outcomes: an error, false when the rows are used up, or true with a row
    // whose columns must be read before the next step.
    auto row = query->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return entries;
    auto chat_id = query->text_at(0);
    auto updated_at = query->int64_at(1);
    auto message_count = query->int64_at(2);
    if (!chat_id) return std::unexpected(std::move(chat_id.error()));
    if (!updated_at) return std::unexpected(std::move(updated_at.error()));
    if (!message_count) return std::unexpected(std::move(message_count.error()));
    entries.push_back(json::object{
        {"chatId", *chat_id}, {"updatedAt", *updated_at}, {"messageCount", *message_count}});
  }
}

// True means the transaction was committed, also when an empty `messages` removed the chat;
// failures come back as the error text and never as false.
[[nodiscard]] std::expected<bool, std::string> chat_store_write(AppHandle& app, std::string account,
                                                                std::string chat_id,
                                                                std::vector<json::value> messages) {
  return with_connection(app, account,
                         [&](sqlite::Connection& db) -> std::expected<bool, std::string> {
                           if (auto done = write_chat(db, chat_id, messages); !done)
                             return std::unexpected(std::move(done.error()));
                           return true;
                         });
}

// Each chat is committed on its own, so a failure at the third one leaves the first two stored
// although the answer is only an error. Running the import again is harmless for those: they are
// found, left alone and reported.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> chat_store_import(
    AppHandle& app, std::string account, std::vector<json::value> chats) {
  using Answer = std::expected<std::vector<std::string>, std::string>;
  return with_connection(app, account, [&](sqlite::Connection& db) -> Answer {
    std::vector<std::string> answered;
    for (const json::value& element : chats) {
      const auto* object = element.if_object();
      const json::value* id = object != nullptr ? object->if_contains("chatId") : nullptr;
      // Elements that are no object or have no string "chatId" are passed over, and their absence
      // from the answer is the only sign of it.
      if (id == nullptr || !id->is_string()) continue;
      const std::string chat_id(id->get_string());
      auto exists = chat_exists(db, chat_id);
      if (!exists) return std::unexpected(std::move(exists.error()));
      // A stored chat wins over the imported one, even when their messages differ. This also
      // covers a repeated identifier in the input: the second entry finds the first one's row and
      // is not written.
      if (!*exists) {
        const json::value* list = object->if_contains("messages");
        std::vector<json::value> messages;
        // Missing or non-array "messages" leave the list empty, so write_chat creates no row for
        // this chat, yet its identifier is still answered.
        if (list != nullptr && list->is_array())
          messages.assign(list->get_array().begin(), list->get_array().end());
        if (auto done = write_chat(db, chat_id, messages); !done)
          return std::unexpected(std::move(done.error()));
      }
      // The answer holds the chats found as well as those just written, in input order, and an
      // identifier given twice appears twice.
      answered.push_back(chat_id);
    }
    return answered;
  });
}

[[nodiscard]] std::expected<std::vector<json::value>, std::string> chat_store_list(
    AppHandle& app, std::string account) {
  return with_connection(app, account, list_chats);
}

[[nodiscard]] std::expected<std::vector<json::value>, std::string> chat_store_read(
    AppHandle& app, std::string account, std::string chat_id) {
  using Answer = std::expected<std::vector<json::value>, std::string>;
  return with_connection(app, account, [&](sqlite::Connection& db) -> Answer {
    // Ordering by position restores the order in which the messages were written. An unknown chat
    // matches no rows and gives an empty list, not an error.
    auto query = db.cached("select body from chat_message where chat_id = ?1 order by position");
    if (!query) return std::unexpected(std::move(query.error()));
    query->bind(1, chat_id);
    std::vector<json::value> messages;
    while (true) {
      auto row = query->step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) return messages;
      auto body = query->text_at(0);
      if (!body) return std::unexpected(std::move(body.error()));
      // A body that does not parse is left out so that the rest of the chat stays readable; the
      // result can then be shorter than the stored message_count.
      if (auto message = parse_json(*body)) messages.push_back(std::move(*message));
    }
  });
}

[[nodiscard]] std::expected<bool, std::string> chat_store_clear(AppHandle& app,
                                                                std::string account) {
  return with_connection(
      app, account, [](sqlite::Connection& db) -> std::expected<bool, std::string> {
        // One transaction: a failure half-way would otherwise leave chats whose
        // index rows are gone, and unchanged messages are never indexed again.
        auto transaction = sqlite::Transaction::begin(db, "BEGIN");
        if (!transaction) return std::unexpected(std::move(transaction.error()));
        // The kind filter spares index rows that belong to other sources. If a delete fails, the
        // commit is skipped and the transaction rolls back on return.
        sqlite::Status done = db.execute(
            "delete from memory_chunk where kind = 'chat'; delete from chat_message; delete from "
            "chat;");
        if (done) done = transaction->commit();
        if (!done) return std::unexpected(std::move(done.error()));
        return true;
      });
}

}  // namespace zendrik::memory_store

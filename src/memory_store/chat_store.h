// The chat store: every agent chat of an account, kept in the account's
// memory database, with its messages indexed for memory search.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "lib/app_context.h"
#include "sqlite/connection.h"

namespace zendrik::memory_store {

// Stores a chat's whole message list in one transaction. Messages whose
// canonical text is unchanged are neither rewritten nor re-indexed; messages
// beyond the new length go with their index rows; an empty list removes the
// chat. The chat's time moves on every write. On failure the chat stays
// exactly as it was.
[[nodiscard]] sqlite::Status write_chat(sqlite::Connection& db, std::string_view chat_id,
                                        const std::vector<boost::json::value>& messages);

// {chatId, updatedAt, messageCount} of every chat, most recently written first.
[[nodiscard]] std::expected<std::vector<boost::json::value>, std::string> list_chats(
    sqlite::Connection& db);

[[nodiscard]] std::expected<bool, std::string> chat_store_write(
    AppHandle& app, std::string account, std::string chat_id,
    std::vector<boost::json::value> messages);

// Writes each element {chatId, messages} whose chat is not stored yet, under
// one hold of the store lock and one transaction per chat, and answers the
// "chatId" of every element that has a string one, stored now or before. The
// first error stops the import; chats written before it stay.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> chat_store_import(
    AppHandle& app, std::string account, std::vector<boost::json::value> chats);

[[nodiscard]] std::expected<std::vector<boost::json::value>, std::string> chat_store_list(
    AppHandle& app, std::string account);

// The chat's messages in position order; a stored body that is not JSON is
// left out.
[[nodiscard]] std::expected<std::vector<boost::json::value>, std::string> chat_store_read(
    AppHandle& app, std::string account, std::string chat_id);

// Deletes every chat, message and chat index row of the account, all or
// nothing. Notes, boards and KIV records stay.
[[nodiscard]] std::expected<bool, std::string> chat_store_clear(AppHandle& app,
                                                                std::string account);

}  // namespace zendrik::memory_store

// Memory read: opens a memory reference as the item it names, a chat
// message with its neighbours or a whole indexed document.
//
// References, read exactly as given:
// - "chat:<chat id>#<position>": messages position-2 … position+2 of the
//   chat. The chat id runs to the first "#"; a position that is missing or
//   not a signed 64-bit decimal (optional "+" or "-") reads as 0.
// - "<kind>:<source id>" for any other kind: the document's index rows.
// Anything without ":" names nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "lib/app_context.h"
#include "sqlite/connection.h"

namespace zendrik::memory_store {

// How many neighbours on each side of the referenced message are read.
inline constexpr std::int64_t kReadNeighbours = 2;

// The position text of a chat reference as a number; 0 when it is not one.
std::int64_t reference_position(std::string_view text);

// The chat answer {kind, messages, ref, sourceId} or the document answer
// {kind, ref, sourceId, text, title, updatedAt}; nothing when the reference
// names nothing. Chat messages that cannot be read or parsed are left out;
// a document row that cannot be read fails with SQLite's error text.
[[nodiscard]] std::expected<std::optional<boost::json::value>, std::string> read_reference(
    sqlite::Connection& db, std::string_view reference);

// Under the store access for the whole work: brings the document index up
// to date unless the reference starts with "chat:", then reads it; null for
// nothing.
[[nodiscard]] std::expected<boost::json::value, std::string> memory_read(
    AppHandle& app, std::string_view account, std::string_view reference);

// The `memory_read` command.
[[nodiscard]] std::expected<boost::json::value, std::string> memory_read_command(
    AppHandle& app, std::string account, std::string reference);

}  // namespace zendrik::memory_store

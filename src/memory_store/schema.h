// The memory database file: opening a connection, its settings, and the
// schema with its versions and migrations.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "sqlite/connection.h"

namespace zendrik::memory_store {

// The SQLite user_version of a file whose tables, full-text index and
// triggers are all present and whose chat messages are all indexed.
inline constexpr std::int64_t kSchemaVersion = 2;
inline constexpr std::chrono::milliseconds kBusyTimeout{5000};
// Pages are read through a memory map of the file (up to this size) rather
// than copied out of the system's file cache one read() at a time: a search
// of a pasted text visits most of the index and of the rows it ranks.
inline constexpr sqlite::Sql kMemoryMapPragma = "pragma mmap_size = 1073741824";

// Opens the file read-write (creating it), switches it to write-ahead
// logging with synchronous=NORMAL, maps it (kMemoryMapPragma), sets the
// busy timeout and brings the
// schema to kSchemaVersion: version 0 (new) gets every table, version 1 the
// memory index tables plus an indexing of every stored chat message; a
// higher version is used as it is. The steps commit one by one, so a failed
// migration is simply repeated by the next open. On failure the connection
// is closed and the answer is SQLite's error text.
[[nodiscard]] std::expected<sqlite::Connection, std::string> open(
    const std::filesystem::path& path);

}  // namespace zendrik::memory_store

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
// Pages are read with read(), never through a memory map of the file: a
// read error under a map (a failing disk, a network home gone, the file cut
// short by another program) arrives as SIGBUS and ends the whole program,
// where read() gives SQLite an error to answer. Set explicitly, so that a
// SQLite built with a default map size changes nothing; bench_memory_search
// prints what a map would save.
inline constexpr sqlite::Sql kMemoryMapPragma = "pragma mmap_size = 0";

// Opens the file read-write (creating it), switches it to write-ahead
// logging with synchronous=NORMAL, turns its memory map off
// (kMemoryMapPragma), sets the busy timeout and brings the schema to
// kSchemaVersion: version 0 (new) gets every table, version 1 the memory
// index tables plus an indexing of every stored chat message; a higher
// version is used as it is. The steps commit one by one, so a failed
// migration is simply repeated by the next open. On failure the connection
// is closed and the answer is SQLite's error text.
[[nodiscard]] std::expected<sqlite::Connection, std::string> open(
    const std::filesystem::path& path);

}  // namespace zendrik::memory_store

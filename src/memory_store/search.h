// Memory search: the ranked full-text search over the memory index (chat
// messages, notes and boards), one hit per referenced item.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "lib/app_context.h"
#include "sqlite/connection.h"

namespace zendrik::memory_store {

inline constexpr std::uint64_t kDefaultHits = 8;
inline constexpr std::uint64_t kMaxHits = 50;
// Candidate rows fetched per hit wanted, for the rows the filters drop.
inline constexpr std::int64_t kCandidatesPerHit = 6;

// The ranked query: the match expression is ?1, the number of candidate
// rows ?2. The benchmark hands the same text to the sqlite3 tool.
inline constexpr const char* kSearchStatement =
    "select c.kind, c.source_id, c.pos, c.piece, c.role, c.created_at, c.title, "
    "snippet(memory_fts, 1, '«', '»', '…', 40), bm25(memory_fts, 4.0, 1.0) "
    "from memory_fts join memory_chunk c on c.id = memory_fts.rowid "
    "where memory_fts match ?1 "
    "order by bm25(memory_fts, 4.0, 1.0) "
    "limit ?2";

struct MemoryHit {
  std::string ref;  // "chat:<id>#<pos>" or "<kind>:<id>"
  std::string kind;
  std::string source_id;
  std::int64_t pos = 0;
  std::optional<std::string> role;
  std::optional<std::int64_t> created_at;
  std::optional<std::string> title;
  std::string snippet;  // matched terms in «», cuts marked …
  double score = 0;     // -bm25 with weights 4 (title) and 1 (text); larger is better

  bool operator==(const MemoryHit&) const = default;
};

// {createdAt, kind, pos, ref, role, score, snippet, sourceId, title}.
boost::json::value hit_json(const MemoryHit& hit);

// 1 for 0, kMaxHits above it, else the number asked for.
std::uint64_t effective_limit(std::uint64_t limit);

// The item a row of the index refers to.
std::string memory_reference(std::string_view kind, std::string_view source_id, std::int64_t pos);

// Ranks the index rows matching the query's terms, fetches kCandidatesPerHit
// times `limit` of them, and keeps, best first, those of the wanted kinds
// (all when empty) whose source is not `exclude`, one per reference, at most
// `limit` (1..kMaxHits). A query without terms runs no statement and finds
// nothing. Fails with SQLite's error text.
[[nodiscard]] std::expected<std::vector<MemoryHit>, std::string> search(
    sqlite::Connection& db, std::string_view query, const std::vector<std::string>& kinds,
    const std::optional<std::string>& exclude, std::uint64_t limit);

// Under the store access for the whole work: brings the document index up
// to date, then searches with the effective limit.
[[nodiscard]] std::expected<std::vector<MemoryHit>, std::string> memory_search(
    AppHandle& app, std::string_view account, std::string_view query,
    const std::vector<std::string>& kinds, const std::optional<std::string>& exclude,
    std::uint64_t limit);

// The `memory_search` command: absent kinds keep every kind, an absent
// limit is kDefaultHits.
[[nodiscard]] std::expected<std::vector<boost::json::value>, std::string> memory_search_command(
    AppHandle& app, std::string account, std::string query,
    std::optional<std::vector<std::string>> kinds, std::optional<std::string> exclude,
    std::optional<std::uint64_t> limit);

}  // namespace zendrik::memory_store

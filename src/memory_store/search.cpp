/*
 * Answers a memory query with ranked hits. The command fills in defaults and turns hits into JSON,
 * memory_search takes the store's lock and updates the document index, and search runs the
 * statement and filters its rows one at a time. Because the filters are applied here and not in
 * the SQL, one statement text serves every combination of kinds and excluded source and can be
 * taken from the connection's cache. A column that cannot be read fails the whole search instead
 * of shortening the answer.
 */
#include "memory_store/search.h"

#include <sqlite3.h>

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>
#include <boost/json/value.hpp>

#include "memory_store/document_sync.h"
#include "memory_store/match_expression.h"
#include "memory_store/store_access.h"

namespace zendrik::memory_store {
namespace {

namespace json = boost::json;

// An empty optional becomes an explicit null, so the member is present in the JSON either way.
template <class T>
json::value or_null(const std::optional<T>& value) {
  return value ? json::value(*value) : json::value(nullptr);
}

// A nullable text column.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> optional_text(
    const sqlite::Use& row, int index) {
  // Asked first, so that an SQL null gives an empty optional and only a present value that cannot
  // be read is an error.
  if (row.is_null(index)) return std::nullopt;
  auto text = row.text_at(index);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::string(*text);
}

[[nodiscard]] std::expected<std::optional<std::int64_t>, std::string> optional_int64(
    const sqlite::Use& row, int index) {
  if (row.is_null(index)) return std::nullopt;
  auto value = row.int64_at(index);
  if (!value) return std::unexpected(std::move(value.error()));
  return *value;
}

// A real (or integer) column as a double, exactly as SQLite holds it.
[[nodiscard]] std::expected<double, std::string> real_at(const sqlite::Use& row, int index) {
  // SQLite's column_double turns text or null into some number without complaint, so the type is
  // checked before the value is fetched.
  const int type = row.column_type(index);
  if (type == SQLITE_FLOAT || type == SQLITE_INTEGER) return row.column_double(index);
  return std::unexpected(fmt::format("column {} holds no number", index));
}

// One candidate row, before the filters.
struct Candidate {
  std::string kind;
  std::string source_id;
  std::int64_t pos = 0;
  std::optional<std::string> role;
  std::optional<std::int64_t> created_at;
  std::optional<std::string> title;
  std::string snippet;
  // bm25 as SQLite gives it: the better the match, the smaller the number.
  double rank = 0;
};

// The column numbers follow the select list of kSearchStatement, from kind at 0 to bm25 at 8. A
// change to that list has to be made here as well.
[[nodiscard]] std::expected<Candidate, std::string> read_candidate(const sqlite::Use& row) {
  Candidate c;
  auto kind = row.text_at(0);
  if (!kind) return std::unexpected(std::move(kind.error()));
  c.kind = *kind;
  auto source_id = row.text_at(1);
  if (!source_id) return std::unexpected(std::move(source_id.error()));
  c.source_id = *source_id;
  auto pos = row.int64_at(2);
  if (!pos) return std::unexpected(std::move(pos.error()));
  c.pos = *pos;
  // Read only to check the column; the value is dropped, since a hit stands for an item and not
  // for one of its pieces.
  if (auto piece = row.int64_at(3); !piece) return std::unexpected(std::move(piece.error()));
  auto role = optional_text(row, 4);
  if (!role) return std::unexpected(std::move(role.error()));
  c.role = std::move(*role);
  auto created_at = optional_int64(row, 5);
  if (!created_at) return std::unexpected(std::move(created_at.error()));
  c.created_at = *created_at;
  auto title = optional_text(row, 6);
  if (!title) return std::unexpected(std::move(title.error()));
  c.title = std::move(*title);
  auto snippet = row.text_at(7);
  if (!snippet) return std::unexpected(std::move(snippet.error()));
  c.snippet = *snippet;
  auto rank = real_at(row, 8);
  if (!rank) return std::unexpected(std::move(rank.error()));
  c.rank = *rank;
  return c;
}

}  // namespace

json::value hit_json(const MemoryHit& hit) {
  return json::object{{"createdAt", or_null(hit.created_at)},
                      {"kind", hit.kind},
                      {"pos", hit.pos},
                      {"ref", hit.ref},
                      {"role", or_null(hit.role)},
                      {"score", hit.score},
                      {"snippet", hit.snippet},
                      {"sourceId", hit.source_id},
                      {"title", or_null(hit.title)}};
}

std::uint64_t effective_limit(std::uint64_t limit) {
  return std::clamp<std::uint64_t>(limit, 1, kMaxHits);
}

// The position is part of a chat reference because each message is an item of its own. For other
// kinds it is dropped, so all rows of one document share a reference: "chat", "a1", 7 gives
// "chat:a1#7", while "note", "n5", 3 gives "note:n5".
std::string memory_reference(std::string_view kind, std::string_view source_id, std::int64_t pos) {
  if (kind == "chat") return fmt::format("chat:{}#{}", source_id, pos);
  return fmt::format("{}:{}", kind, source_id);
}

[[nodiscard]] std::expected<std::vector<MemoryHit>, std::string> search(
    sqlite::Connection& db, std::string_view query, const std::vector<std::string>& kinds,
    const std::optional<std::string>& exclude, std::uint64_t limit) {
  std::vector<MemoryHit> hits;
  const std::string expression = match_expression_for(query);
  if (expression.empty()) return hits;
  // Clamping a limit twice changes nothing, and it bounds the product below: at most 50 * 6 = 300
  // rows, so the cast and the multiplication cannot overflow.
  limit = effective_limit(limit);
  auto statement = db.cached(kSearchStatement);
  if (!statement) return std::unexpected(std::move(statement.error()));
  // A limit of 8 fetches up to 48 rows. There is no second fetch, so when the filters drop more
  // than 40 of them, fewer than 8 hits come back.
  statement->bind(1, expression).bind(2, static_cast<std::int64_t>(limit) * kCandidatesPerHit);
  std::unordered_set<std::string> taken;
  while (hits.size() < limit) {
    auto row = statement->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    auto candidate = read_candidate(*statement);
    if (!candidate) return std::unexpected(std::move(candidate.error()));
    Candidate& c = *candidate;
    if (!kinds.empty() && std::find(kinds.begin(), kinds.end(), c.kind) == kinds.end()) continue;
    // The kind plays no part here: a row of whatever kind is dropped when its source id equals the
    // excluded one.
    if (exclude && *exclude == c.source_id) continue;
    std::string ref = memory_reference(c.kind, c.source_id, c.pos);
    // Rows arrive best first, so the first row of a reference is its best piece and supplies the
    // snippet and score; later pieces of the same item are skipped. The set takes a copy, which
    // leaves ref free to be moved below.
    if (!taken.insert(ref).second) continue;
    // The sign of the rank is turned, so a rank of -7.5 becomes a score of 7.5.
    hits.push_back(MemoryHit{std::move(ref), std::move(c.kind), std::move(c.source_id), c.pos,
                             std::move(c.role), c.created_at, std::move(c.title),
                             std::move(c.snippet), -c.rank});
  }
  return hits;
}

[[nodiscard]] std::expected<std::vector<MemoryHit>, std::string> memory_search(
    AppHandle& app, std::string_view account, std::string_view query,
    const std::vector<std::string>& kinds, const std::optional<std::string>& exclude,
    std::uint64_t limit) {
  using Answer = std::expected<std::vector<MemoryHit>, std::string>;
  // Update and search share one hold of the lock, so no other memory-store operation gets between
  // them. Capturing by reference is enough because with_connection runs the lambda before it
  // returns.
  return with_connection(app, account, [&](sqlite::Connection& db) -> Answer {
    // Also for a query without terms: the index follows the stores either way.
    if (auto synced = update_document_index(db); !synced)
      return std::unexpected(std::move(synced.error()));
    return search(db, query, kinds, exclude, effective_limit(limit));
  });
}

[[nodiscard]] std::expected<std::vector<json::value>, std::string> memory_search_command(
    AppHandle& app, std::string account, std::string query,
    std::optional<std::vector<std::string>> kinds, std::optional<std::string> exclude,
    std::optional<std::uint64_t> limit) {
  // An empty list given by the caller means the same as an absent one: no filter by kind.
  auto hits = memory_search(app, account, query, kinds.value_or(std::vector<std::string>{}),
                            exclude, limit.value_or(kDefaultHits));
  if (!hits) return std::unexpected(std::move(hits.error()));
  std::vector<json::value> answer;
  answer.reserve(hits->size());
  for (const MemoryHit& hit : *hits) answer.push_back(hit_json(hit));
  return answer;
}

}  // namespace zendrik::memory_store

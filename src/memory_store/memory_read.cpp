/*
 * Resolves a reference of the form kind:rest to JSON. memory_read obtains the store connection,
 * updates the document index unless the reference is a chat's, and calls read_reference, which
 * picks the reader by kind. Chats are read from their stored messages around one position, while
 * other kinds are put together from their index pieces. An empty optional means that nothing was
 * found; it is kept apart from error text and becomes JSON null at the end.
 */
#include "memory_store/memory_read.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include <boost/json/value.hpp>

#include "lib/json.h"
#include "memory_store/document_sync.h"
#include "memory_store/store_access.h"
#include "memory_store/text_rules.h"

namespace zendrik::memory_store {
namespace {

namespace json = boost::json;

constexpr std::string_view kChatPrefix = "chat:";
constexpr std::string_view kPieceSeparator = "\n\n";

// The member of a message object as stored, or null.
json::value member_or_null(const json::value& message, std::string_view key) {
  // A missing member and a message that is not an object both give null, so "createdAt" and "role"
  // are present in every answered message.
  if (const auto* object = message.if_object())
    if (const auto* member = object->if_contains(key)) return *member;
  return nullptr;
}

// Bounds that stay inside the 64-bit range instead of overflowing.
std::int64_t saturated_add(std::int64_t value, std::int64_t delta) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  // The limit is shifted by the delta instead of adding first, so the check itself cannot
  // overflow. The focus may be as large as the 64-bit maximum, because reference_position accepts
  // it.
  if (delta > 0 && value > max - delta) return max;
  if (delta < 0 && value < min - delta) return min;
  return value + delta;
}

[[nodiscard]] std::expected<std::optional<json::value>, std::string> read_chat(
    sqlite::Connection& db, std::string_view reference, std::string_view rest) {
  // Splits at the first "#": "abc#12" reads chat "abc" around position 12. Without a "#" the whole
  // rest is the id, as substr accepts npos as a length, and the focus is 0.
  const auto hash = rest.find('#');
  const std::string_view chat_id = rest.substr(0, hash);
  const std::int64_t focus =
      hash == std::string_view::npos ? 0 : reference_position(rest.substr(hash + 1));
  auto window = db.cached(
      "select position, body from chat_message where chat_id = ?1 and position between ?2 and ?3 "
      "order by position");
  if (!window) return std::unexpected(std::move(window.error()));
  // Both bounds are inclusive, so the focus has kReadNeighbours positions on either side. Near the
  // start of a chat the lower bound is negative, which just matches fewer rows.
  window->bind(1, chat_id)
      .bind(2, saturated_add(focus, -kReadNeighbours))
      .bind(3, saturated_add(focus, kReadNeighbours));
  json::array messages;
  while (true) {
    auto row = window->step();
    if (!row || !*row) break;  // a failed step ends the window with what was read
    auto position = window->int64_at(0);
    auto body = window->text_at(1);
    // A row that cannot be read or parsed is passed over, so one bad message does not cost the
    // caller its neighbours.
    if (!position || !body) continue;
    auto message = parse_json(*body);
    if (!message) continue;
    messages.push_back(json::object{{"createdAt", member_or_null(*message, "timestamp")},
                                    {"focus", *position == focus},
                                    {"pos", *position},
                                    {"role", member_or_null(*message, "role")},
                                    {"text", message_text(*message)}});
  }
  // Also reached when rows exist but none could be used. If only the focus message is absent, its
  // neighbours are still answered, each with "focus" false.
  if (messages.empty()) return std::nullopt;
  return json::value(json::object{{"kind", "chat"},
                                  {"messages", std::move(messages)},
                                  {"ref", reference},
                                  {"sourceId", chat_id}});
}

[[nodiscard]] std::expected<std::optional<json::value>, std::string> read_document(
    sqlite::Connection& db, std::string_view reference, std::string_view kind,
    std::string_view source_id) {
  // The order by pos, then piece, is what makes the joined text read in sequence.
  auto rows = db.cached(
      "select title, text, created_at from memory_chunk where kind = ?1 and source_id = ?2 "
      "order by pos, piece");
  if (!rows) return std::unexpected(std::move(rows.error()));
  rows->bind(1, kind).bind(2, source_id);
  std::string text;
  json::value title = nullptr;
  json::value updated_at = nullptr;
  bool first = true;
  while (true) {
    auto row = rows->step();
    // Unlike in read_chat, a failed step fails the whole read, so a text cut off halfway is not
    // answered as if it were complete.
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    // Title and time are taken from the first row alone; a null column there leaves the JSON null
    // set above.
    if (first && !rows->is_null(0)) {
      auto value = rows->text_at(0);
      if (!value) return std::unexpected(std::move(value.error()));
      title = json::string(*value);
    }
    auto piece = rows->text_at(1);
    if (!piece) return std::unexpected(std::move(piece.error()));
    if (first && !rows->is_null(2)) {
      auto value = rows->int64_at(2);
      if (!value) return std::unexpected(std::move(value.error()));
      updated_at = *value;
    }
    if (!first) text += kPieceSeparator;
    text += *piece;
    first = false;
  }
  // Still true only if there was no row at all, so a document whose text is empty is answered and
  // not reported as missing.
  if (first) return std::nullopt;
  return json::value(json::object{{"kind", kind},
                                  {"ref", reference},
                                  {"sourceId", source_id},
                                  {"text", std::move(text)},
                                  {"title", std::move(title)},
                                  {"updatedAt", std::move(updated_at)}});
}

}  // namespace

// Accepts one optional sign followed by digits only: "+7" gives 7 and "-3" gives -3, while "", "-"
// and "12a" give 0.
std::int64_t reference_position(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  // from_chars takes a "-" but no "+".
  const std::string_view number = text.front() == '+' ? digits : text;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // A number outside the 64-bit range, such as 9223372036854775808, also falls back to 0.
  if (error != std::errc() || end != number.data() + number.size()) return 0;
  return value;
}

[[nodiscard]] std::expected<std::optional<json::value>, std::string> read_reference(
    sqlite::Connection& db, std::string_view reference) {
  // Only the first colon separates, so "note:a:b" has the kind "note" and the id "a:b".
  const auto colon = reference.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view kind = reference.substr(0, colon);
  const std::string_view rest = reference.substr(colon + 1);
  if (kind == "chat") return read_chat(db, reference, rest);
  return read_document(db, reference, kind, rest);
}

[[nodiscard]] std::expected<json::value, std::string> memory_read(AppHandle& app,
                                                                  std::string_view account,
                                                                  std::string_view reference) {
  using Answer = std::expected<json::value, std::string>;
  return with_connection(app, account, [&](sqlite::Connection& db) -> Answer {
    // Chat references skip the update because read_chat uses chat_message and not the index. The
    // update runs on the same connection just before the read, and its failure ends the command.
    if (!reference.starts_with(kChatPrefix))
      if (auto synced = update_document_index(db); !synced)
        return std::unexpected(std::move(synced.error()));
    auto read = read_reference(db, reference);
    if (!read) return std::unexpected(std::move(read.error()));
    return read->value_or(json::value(nullptr));
  });
}

// Owns both strings for the whole call, so the views passed on stay valid until the answer is
// ready.
[[nodiscard]] std::expected<json::value, std::string> memory_read_command(AppHandle& app,
                                                                          std::string account,
                                                                          std::string reference) {
  return memory_read(app, account, reference);
}

}  // namespace zendrik::memory_store

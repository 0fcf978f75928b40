/*
 * Rebuilds the index rows of one message: the old rows are deleted, then the text is cut into
 * pieces and each piece is inserted as its own row.
 */
#include "memory_store/indexing.h"

#include <boost/json/value.hpp>

#include "memory_store/stored_message.h"
#include "memory_store/text_rules.h"

namespace zendrik::memory_store {
namespace {

bool is_error_message(const boost::json::value& message) {
  // Only a boolean true counts; a missing flag, another type or a message that is not an object is
  // indexed as usual.
  if (const auto* object = message.if_object())
    if (const auto* flag = object->if_contains("isError"))
      return flag->is_bool() && flag->get_bool();
  return false;
}

}  // namespace

[[nodiscard]] sqlite::Status index_message(sqlite::Connection& db, std::string_view chat_id,
                                           std::int64_t position,
                                           const boost::json::value& message) {
  {
    // The delete runs before the error check, so a message rewritten as an error loses the rows it
    // had. A failure after this point leaves the rows incomplete unless the caller's transaction
    // rolls back.
    auto remove =
        db.cached("delete from memory_chunk where kind = 'chat' and source_id = ?1 and pos = ?2");
    if (!remove) return std::unexpected(std::move(remove.error()));
    if (auto done = remove->bind(1, chat_id).bind(2, position).run(); !done) return done;
  }
  if (is_error_message(message)) return {};

  const auto role = message_role(message);
  const auto created_at = message_timestamp(message);
  const auto texts = pieces(message_text(message));
  for (std::size_t k = 0; k < texts.size(); ++k) {
    auto insert = db.cached(
        "insert into memory_chunk (kind, source_id, pos, piece, role, created_at, title, text) "
        "values ('chat', ?1, ?2, ?3, ?4, ?5, null, ?6)");
    if (!insert) return std::unexpected(std::move(insert.error()));
    insert->bind(1, chat_id)
        .bind(2, position)
        .bind(3, static_cast<std::int64_t>(k))
        .bind(4, role)
        .bind(5, created_at)
        .bind(6, texts[k]);
    if (auto done = insert->run(); !done) return done;
  }
  return {};
}

}  // namespace zendrik::memory_store

// Keeping one chat message's rows of the memory index in step with it.
#pragma once

#include <cstdint>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "sqlite/connection.h"

namespace zendrik::memory_store {

// Replaces the 'chat' rows of memory_chunk for (chat, position) with the
// pieces of the message's text, each carrying the message's role and
// timestamp. A message whose "isError" is true keeps no rows. The caller
// holds the store access (and, when writing a chat, its transaction).
[[nodiscard]] sqlite::Status index_message(sqlite::Connection& db, std::string_view chat_id,
                                           std::int64_t position,
                                           const boost::json::value& message);

}  // namespace zendrik::memory_store

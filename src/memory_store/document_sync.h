// The step that brings the note and board rows of the memory index up to
// date before a search, or before reading a document reference. It runs
// under the store access, on the command's connection, exactly where the
// commands call it; until the note and board stores are indexed there is
// nothing to bring up to date and it succeeds at once.
#pragma once

#include "sqlite/connection.h"

namespace zendrik::memory_store {

[[nodiscard]] sqlite::Status update_document_index(sqlite::Connection& db);

}  // namespace zendrik::memory_store

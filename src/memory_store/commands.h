// The memory store's state and commands, as start-up registers them.
#pragma once

namespace zendrik {
class CommandTable;
class StateRegistry;
}  // namespace zendrik

namespace zendrik::memory_store {

// Registers MemoryStoreState (store_access.h).
void register_states(StateRegistry& states);

// Binds chat_store_write, chat_store_import, chat_store_list,
// chat_store_read, chat_store_clear, memory_search, memory_read and
// draw_export_save. They wait on the store lock, SQLite's busy timeout or
// the disk, so they run as asynchronous commands (blocking pool).
void register_commands(CommandTable& table);

}  // namespace zendrik::memory_store

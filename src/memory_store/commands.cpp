/*
 * Connects the memory store to start-up: one function hands the registry a freshly made shared
 * state, the other binds each command name to the function that runs it.
 */
#include "memory_store/commands.h"

#include "lib/command_table.h"
#include "lib/state_registry.h"
#include "memory_store/chat_store.h"
#include "memory_store/export_save.h"
#include "memory_store/memory_read.h"
#include "memory_store/search.h"
#include "memory_store/store_access.h"

namespace zendrik::memory_store {

void register_states(StateRegistry& states) {
  states.manage(std::make_shared<MemoryStoreState>());
}

void register_commands(CommandTable& table) {
  table.async("chat_store_write", &chat_store_write);
  table.async("chat_store_import", &chat_store_import);
  table.async("chat_store_list", &chat_store_list);
  table.async("chat_store_read", &chat_store_read);
  table.async("chat_store_clear", &chat_store_clear);
  table.async("memory_search", &memory_search_command);
  // Binds the wrapper that takes owned strings, because memory_read itself takes string views.
  table.async("memory_read", &memory_read_command);
  table.async("draw_export_save", &draw_export_save);
}

}  // namespace zendrik::memory_store

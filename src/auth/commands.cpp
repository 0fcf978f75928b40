/*
 * Enters the secure-store handlers in the table under strings equal to the functions' own names;
 * it passes their addresses, so registering calls none of them.
 */
#include "auth/commands.h"

#include "auth/secure_store.h"
#include "lib/command_table.h"

namespace zendrik::auth {

void register_commands(CommandTable& table) {
  table.async("secure_store_get", &secure_store_get);
  table.async("secure_store_set", &secure_store_set);
  table.async("secure_store_delete", &secure_store_delete);
  table.async("secure_store_account", &secure_store_account);
  table.async("secure_store_legacy_list", &secure_store_legacy_list);
  table.async("secure_store_legacy_delete", &secure_store_legacy_delete);
}

}  // namespace zendrik::auth

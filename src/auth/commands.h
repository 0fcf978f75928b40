// Binds the account area's commands to the command table.
#pragma once

namespace zendrik {
class CommandTable;
}

namespace zendrik::auth {

void register_commands(CommandTable& table);

}  // namespace zendrik::auth

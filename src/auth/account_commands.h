// Binds the e-mail sign-in, registration, profile and account API commands
// to the command table. All of them block on the network, so all run on the
// blocking pool.
#pragma once

namespace zendrik {
class CommandTable;
}

namespace zendrik::auth {

void register_account_commands(CommandTable& table);

}  // namespace zendrik::auth

// Binds the browser sign-in, its cancel, the session refresh and the
// sign-out to the command table.
#pragma once

namespace zendrik {
class CommandTable;
}

namespace zendrik::auth {

void register_sign_in_commands(CommandTable& table);

}  // namespace zendrik::auth

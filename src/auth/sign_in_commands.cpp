#include "auth/sign_in_commands.h"

#include "auth/oauth_sign_in.h"
#include "auth/pending_sign_ins.h"
#include "auth/session_refresh.h"
#include "lib/command_table.h"

namespace zendrik::auth {
namespace {

// On the main thread: it only signals the waiting sign-ins, never waits.
[[nodiscard]] std::expected<bool, std::string> cancel_sign_ins(std::shared_ptr<AuthState> state) {
  return auth_oauth_cancel(*state);
}

}  // namespace

void register_sign_in_commands(CommandTable& table) {
  table.async("auth_oauth_start", &auth_oauth_start);
  table.sync("auth_oauth_cancel", &cancel_sign_ins);
  table.async("auth_session_refresh", &auth_session_refresh);
  table.async("auth_session_forget", &auth_session_forget);
}

}  // namespace zendrik::auth

/*
 * Ties command names to the functions that carry them out, each through table.async because the
 * handlers wait for network answers. The strings are what callers ask for, so changing one breaks
 * its callers even if the function stays.
 */
#include "auth/account_commands.h"

#include "auth/account_api.h"
#include "auth/email_sign_in.h"
#include "auth/profile_command.h"
#include "auth/registration.h"
#include "lib/command_table.h"

namespace zendrik::auth {

void register_account_commands(CommandTable& table) {
  table.async("auth_email_start", &auth_email_start);
  table.async("auth_email_confirm", &auth_email_confirm);
  table.async("auth_register_email_start", &auth_register_email_start);
  table.async("auth_register_email_confirm", &auth_register_email_confirm);
  table.async("auth_register_complete", &auth_register_complete);
  table.async("auth_profile_get", &auth_profile_get);
  table.async("account_api_request", &account_api_request);
}

}  // namespace zendrik::auth

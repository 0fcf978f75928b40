// Only the main window's app page reaches the account area's commands;
// deployment_bootstrap is open to every app page.
#include "shell/admission.h"
#include "lib/catalogue.h"

#include <gtest/gtest.h>

namespace zendrik::auth {
namespace {

TEST(AuthAdmission, SecureStoreIsMainWindowOnly) {
  auto catalogue = parse_catalogue(builtin_catalogue_text());
  ASSERT_TRUE(catalogue);
  const auto& manifest = shell::permission_manifest();
  // The other two callers each differ from this one in one respect: `second` shows the same page
  // in another window, `remote_in_main` shows a web page in the main window. Both must be refused,
  // so neither the window nor the page is enough alone.
  const Caller main{"main", "main", "app://localhost/index.html"};
  const Caller second{"settings", "settings", "app://localhost/index.html"};
  const Caller remote_in_main{"main", "main", "https://zendrik.com/"};
  for (const char* name :
       {"secure_store_get", "secure_store_set", "secure_store_delete", "secure_store_account",
        "secure_store_legacy_list", "secure_store_legacy_delete", "auth_oauth_start",
        "auth_session_refresh", "account_api_request"}) {
    // nullopt means admitted; a refusal is the text that names the command.
    EXPECT_EQ(shell::admit(manifest, *catalogue, name, main), std::nullopt) << name;
    EXPECT_EQ(shell::admit(manifest, *catalogue, name, second), shell::not_allowed_text(name));
    EXPECT_EQ(shell::admit(manifest, *catalogue, name, remote_in_main),
              shell::not_allowed_text(name));
  }
  // The caller refused above is admitted here, so the refusal depends on the command.
  EXPECT_EQ(shell::admit(manifest, *catalogue, "deployment_bootstrap", second), std::nullopt);
}

}  // namespace
}  // namespace zendrik::auth

/*
 * Registers two asynchronous commands that look models up, handing the JSON or the error text of
 * the lookup functions to the command table unchanged.
 */
#include <memory>
#include <string>

#include "auth/auth_state.h"
#include "lib/command_table.h"
#include "model_library/catalog.h"
#include "model_library/commands.h"
#include "model_library/registry.h"

namespace zendrik::model_library {

void register_registry_commands(CommandTable& table) {
  table.async("ollama_registry_info",
              [](const std::string& name,
                 const std::string& tag) -> std::expected<boost::json::value, std::string> {
                // The origin is asked for on each run of the command, not once at registration.
                return ollama_registry_info(registry_origin(), name, tag);
              });
  table.async(
      "model_catalog_remote",
      [](std::shared_ptr<auth::AuthState> auth) -> std::expected<boost::json::value, std::string> {
        return model_catalog_remote(model_catalog_url(auth->site_notices));
      });
}

}  // namespace zendrik::model_library

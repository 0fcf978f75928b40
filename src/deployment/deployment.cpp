#include "deployment/deployment.h"

#include <boost/json.hpp>

#include "lib/command_table.h"

namespace zendrik::deployment {

boost::json::value deployment_description() {
  return boost::json::object{{"edition", kEdition}};
}

[[nodiscard]] std::expected<boost::json::value, std::string> deployment_bootstrap() {
  return deployment_description();
}

void register_commands(CommandTable& table) {
  table.async("deployment_bootstrap", &deployment_bootstrap);
}

}  // namespace zendrik::deployment

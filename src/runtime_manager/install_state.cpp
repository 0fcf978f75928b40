#include "runtime_manager/install_state.h"

namespace zendrik::runtime_manager {

[[nodiscard]] std::expected<void, std::string> set_install_state(
    RuntimeState& state, std::optional<boost::json::value> value) {
  auto done = state.install.with(
      [&](std::optional<boost::json::value>& install) { install = std::move(value); });
  if (!done) return std::unexpected(std::string(done.error().text()));
  return {};
}

}  // namespace zendrik::runtime_manager

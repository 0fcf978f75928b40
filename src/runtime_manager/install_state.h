// Publishing the progress of an install in RuntimeState.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <boost/json/value.hpp>

#include "runtime_manager/runtime_state.h"

namespace zendrik::runtime_manager {

// Replaces the install state with the value (none clears it), holding its
// lock only for the replacement. A poisoned lock fails with "poisoned lock:
// another task failed inside" and leaves the state as it was.
[[nodiscard]] std::expected<void, std::string> set_install_state(
    RuntimeState& state, std::optional<boost::json::value> value);

}  // namespace zendrik::runtime_manager

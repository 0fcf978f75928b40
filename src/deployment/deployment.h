// The deployment description: which edition of the system runs. This
// build is the standard edition; the interface refuses to start on a
// description without an edition it knows.
#pragma once

#include <expected>
#include <string>

#include <boost/json/fwd.hpp>

namespace zendrik {
class CommandTable;
}

namespace zendrik::deployment {

inline constexpr const char* kEdition = "standard";

// {"edition": "standard"}.
boost::json::value deployment_description();

// The command `deployment_bootstrap`: no arguments, never fails.
[[nodiscard]] std::expected<boost::json::value, std::string> deployment_bootstrap();

void register_commands(CommandTable& table);

}  // namespace zendrik::deployment

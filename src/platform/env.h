// Reading the process environment. The environment changes only once, at
// start-up (adopt_user_path); everything here may run on any thread after it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zendrik::platform {

// The variable's bytes as they stand, or nothing when it is unset.
std::optional<std::string> env_raw(const char* name);

// A configuration variable: the value of `name` when it is set, valid UTF-8
// and not blank (Unicode White_Space). When `name` is unset or not valid
// UTF-8, the same rule applied to "VITE_" + name. A blank own value gives
// nothing and the twin is not read. The value comes back untrimmed.
std::optional<std::string> env_value(std::string_view name);

// "~" alone is the home folder; "~/rest" and "~\rest" are the home folder
// joined with rest. Anything else (including "~user/x" and "") is returned
// as a path unchanged.
std::filesystem::path expand_home(std::string_view text);

}  // namespace zendrik::platform

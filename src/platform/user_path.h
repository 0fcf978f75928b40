// The PATH this program and its children use, and looking tools up by name.
//
// A graphical login starts us with a short PATH. At start-up we adopt the
// PATH the user's login shell would have, widened by the managed Node.js
// folder, the Node version managers' folders and the usual tool folders. The
// same folder lists serve again when a tool is looked up by name, so a tool
// installed after start-up is still found. Nothing here is cached.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zendrik::platform {

// How long start-up waits for the login shell, for its output and its exit
// together.
inline constexpr std::chrono::seconds kLoginShellTimeout{4};

// Sets this process's PATH to the merged folder list (see merge_user_path).
// Call once, first thing in main, before any other thread exists: it is the
// only place that changes the environment.
void adopt_user_path();

// The PATH printed by `$SHELL -ilc` (else /bin/zsh), trimmed; nothing when
// the shell cannot start, prints no markers, prints a blank value or does
// not finish its output within kLoginShellTimeout. The shell runs in its own
// session; on time-out its whole group is killed and reaped.
std::optional<std::string> login_shell_path();

// The value between the first "__ZENDRIK_PATH__" and the first
// "__ZENDRIK_END__" after it, trimmed; nothing when a marker is missing or
// the value is blank.
std::optional<std::string> parse_login_shell_output(std::string_view text);

// app_data_dir()/node/current/bin: the Node.js this program installs.
std::filesystem::path managed_node_bin();

// With H the home folder: H/.volta/bin, H/.asdf/shims, H/.local/share/mise/shims,
// H/.local/share/fnm/aliases/default/bin, H/.fnm/aliases/default/bin,
// H/.n/bin and, when one qualifies, the newest nvm Node's bin folder.
// Existence is not checked.
std::vector<std::filesystem::path> version_manager_dirs();

// The bin folder of the newest version under `versions` (an nvm
// versions/node folder): names are versions after dropping every leading 'v'
// (see parse_node_version); a shorter sequence that is a prefix of another is
// older, and equal versions are ordered by path.
std::optional<std::filesystem::path> newest_nvm_bin(const std::filesystem::path& versions);

// H/.local/bin, H/.npm-global/bin, H/.local/share/pnpm, H/Library/pnpm,
// H/.bun/bin, H/.cargo/bin, /opt/homebrew/bin, /usr/local/bin, /usr/bin.
// Existence is not checked.
std::vector<std::filesystem::path> extra_tool_dirs();

// The file a command line naming `program` would run. An absolute path or
// one with a folder part is only itself (relative to the working folder); a
// bare name is searched on this process's PATH, an empty entry meaning the
// working folder. The candidate must be a regular file (following links);
// execute permission is not tested.
std::optional<std::filesystem::path> resolve_program(const std::filesystem::path& program);

// resolve_program(name), else the first regular file `name` in the managed
// Node folder, the version-manager folders or the usual tool folders.
std::optional<std::filesystem::path> find_tool(std::string_view name);

// The PATH for children: this process's PATH with the managed Node folder
// in front when it exists and is not already an entry.
std::string child_path();

}  // namespace zendrik::platform

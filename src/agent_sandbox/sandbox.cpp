/*
 * Turns an approved shell command into a bubblewrap command line with no network, read-only system
 * folders, and the project and a private scratch bound writable. prepare validates the project,
 * creates the scratch, collects the tools, loads the seccomp filter and then adds the mounts,
 * whose order matters because later ones cover earlier ones. User-side folders are opened first
 * and named to bubblewrap by descriptor number. The resulting SandboxedCommand owns the scratch,
 * the filter and those descriptors, so it must live at least until the child has started.
 */
#include "agent_sandbox/sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>

#include "agent_sandbox/detail.h"
#include "agent_sandbox/paths.h"
#include "agent_sandbox/seccomp.h"
#include "platform/folders.h"
#include "platform/user_path.h"
#include "skills/roots.h"

namespace zendrik::agent_sandbox {
namespace fs = std::filesystem;
using detail::canonical_or_none;
using detail::fail;
using detail::kPrivateHomeEntries;
using platform::UniqueFd;

namespace {

// Mounted read-only, each by its literal path, when it passes system_path.
// "/etc/alternatives" holds the targets of Debian's awk, cc, which and
// editor links; "/usr/include" the headers cc needs.
constexpr std::array<std::string_view, 17> kSystemEntries{
    "/bin",
    "/sbin",
    "/usr/bin",
    "/usr/sbin",
    "/usr/lib",
    "/usr/lib64",
    "/usr/libexec",
    "/usr/share",
    "/lib",
    "/lib64",
    "/etc/ld.so.cache",
    "/etc/localtime",
    "/etc/nsswitch.conf",
    "/etc/passwd",
    "/etc/group",
    "/etc/alternatives",
    "/usr/include",
};

// In search order, after any Node.js folders: with everything present, PATH is the managed bin
// folder, "/usr/local/bin", then these four.
constexpr std::array<std::string_view, 4> kPathEntries{"/usr/bin", "/bin", "/usr/sbin", "/sbin"};

constexpr rlim_t kMaxOpenFiles = 256;
// 1 GiB for any single file, not for everything the command writes.
constexpr rlim_t kMaxFileSize = 1ULL << 30;

// An O_PATH descriptor of an absolute, link-free path; no link is followed
// on the way, so the descriptor names exactly what was checked.
UniqueFd open_checked(const fs::path& path) {
  return detail::open_no_links(AT_FDCWD, path, O_PATH);
}

// Links are followed, so a link to a regular file counts; a missing path or an error gives false.
bool is_plain_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

struct Toolchain {
  std::vector<fs::path> read_only_mounts;
  std::vector<fs::path> validated_links;
  std::vector<std::string> path_entries;
};

[[nodiscard]] std::expected<Toolchain, std::string> collect_toolchain() {
  Toolchain toolchain;
  // The Node.js this program installs, when it is whole and in place.
  const auto managed = canonical_or_none(platform::managed_node_bin());
  const auto node_root = canonical_or_none(platform::app_data_dir() / "node");
  // Both paths are compared after resolving links, so a bin folder leading out of the node folder
  // is not used. The name "bin" matters because the modules are looked up beside it, in
  // "lib/node_modules".
  if (managed && node_root && starts_with(*managed, *node_root) && managed->filename() == "bin" &&
      is_plain_file(*managed / "node") && validate_local_filesystem(*managed)) {
    if (auto checked = path_text(*managed); !checked) return std::unexpected(checked.error());
    toolchain.path_entries.push_back(managed->native());
    toolchain.read_only_mounts.push_back(*managed);
    // In Node.js's usual layout the npm and corepack commands in bin are links into these module
    // folders; with bin mounted alone they would lead nowhere.
    for (const char* tool : {"npm", "corepack"}) {
      const auto module = canonical_or_none(managed->parent_path() / "lib/node_modules" / tool);
      if (module && starts_with(*module, *node_root) && validate_local_filesystem(*module)) {
        toolchain.read_only_mounts.push_back(*module);
      }
    }
  }
  // A system Node.js in /usr/local.
  if (auto node = system_path("/usr/local/bin/node"); node && is_plain_file(*node)) {
    toolchain.read_only_mounts.push_back(*node);
    toolchain.path_entries.push_back("/usr/local/bin");
    const bool folder_trusted = system_path("/usr/local/bin").has_value();
    for (const char* link : {"npm", "npx"}) {
      const fs::path entry = fs::path("/usr/local/bin") / link;
      struct stat info {};
      if (folder_trusted && ::lstat(entry.c_str(), &info) == 0 && S_ISLNK(info.st_mode) &&
          info.st_uid == 0) {
        toolchain.validated_links.push_back(entry);
      }
    }
    if (auto npm = system_path("/usr/local/lib/node_modules/npm")) {
      toolchain.read_only_mounts.push_back(*npm);
    }
  }
  for (const auto entry : kSystemEntries) {
    // The check covers the resolved target, the mount keeps the literal name: where "/bin" links
    // to "/usr/bin", scripts asking for "/bin/sh" still find it.
    if (system_path(entry)) toolchain.read_only_mounts.emplace_back(entry);
  }
  for (const auto entry : kPathEntries) {
    if (system_path(entry)) toolchain.path_entries.emplace_back(entry);
  }
  // Component-wise order, duplicates once.
  std::ranges::sort(toolchain.read_only_mounts);
  // unique removes only neighbours, so it relies on the sort. Sorting also puts a folder ahead of
  // anything inside it, so that its mount does not cover a nested one.
  const auto duplicates = std::ranges::unique(toolchain.read_only_mounts);
  toolchain.read_only_mounts.erase(duplicates.begin(), duplicates.end());
  return toolchain;
}

// Skill folders to mount read-only: each personal skill root and the
// targets of its linked skills (folders holding a regular SKILL.md), except
// home and its ancestors, folders inside the project, private home entries,
// the application data folder, and repeats.
std::vector<fs::path> skill_mounts(const fs::path& project) {
  const auto home = canonical_or_none(platform::home_dir());
  std::vector<fs::path> private_places;
  if (home) {
    for (const auto name : kPrivateHomeEntries) {
      // An entry that cannot be resolved stays in the list under its literal path.
      private_places.push_back(canonical_or_none(*home / name).value_or(*home / name));
    }
  }
  const fs::path app_data = platform::app_data_dir();
  private_places.push_back(canonical_or_none(app_data).value_or(app_data));

  std::vector<fs::path> accepted;
  for (const auto& root : skills::skill_roots(std::nullopt)) {
    const auto canonical_root = canonical_or_none(root.folder);
    if (!canonical_root) continue;
    std::vector<fs::path> candidates{*canonical_root};
    std::error_code error;
    // A read error ends the loop without failing; the root and the targets found so far remain
    // candidates.
    for (fs::directory_iterator entries(*canonical_root, error), end; !error && entries != end;
         entries.increment(error)) {
      std::error_code entry_error;
      // Real subfolders come along with the root's own mount; only a link's target lies elsewhere
      // and needs one of its own.
      if (!entries->is_symlink(entry_error)) continue;
      const auto target = canonical_or_none(entries->path());
      if (target && fs::is_directory(*target, entry_error) && is_plain_file(*target / "SKILL.md")) {
        candidates.push_back(*target);
      }
    }
    for (const auto& candidate : candidates) {
      // With home "/home/u", a skill linked to "/home/u/.config/x" is dropped, while one in
      // "/home/u/skills/x" is kept if the project lies elsewhere. A candidate inside the project
      // is already visible through the project's mount.
      const bool dropped =
          (home && starts_with(*home, candidate)) || starts_with(candidate, project) ||
          std::ranges::any_of(
              private_places,
              [&](const fs::path& place) { return intersects(candidate, place); }) ||
          std::ranges::find(accepted, candidate) != accepted.end();
      if (!dropped) accepted.push_back(candidate);
    }
  }
  return accepted;
}

void clean_environment(platform::Command& command, const fs::path& scratch,
                       const std::string& path_value) {
  const std::string s = scratch.native();
  // Must precede the env calls, which it would otherwise undo; nothing of the caller's environment
  // is carried over.
  command.env_clear();
  // Home, cache and temporary folders point into the scratch, where the command can write. The
  // pager and prompt settings keep git and similar tools from waiting for a user who is not there.
  const std::pair<std::string_view, std::string> variables[] = {
      {"PATH", path_value},
      {"HOME", s + "/home"},
      {"TMPDIR", s + "/tmp"},
      {"TMP", s + "/tmp"},
      {"TEMP", s + "/tmp"},
      {"XDG_CACHE_HOME", s + "/cache"},
      {"XDG_CONFIG_HOME", s + "/config"},
      {"XDG_DATA_HOME", s + "/data"},
      {"npm_config_cache", s + "/cache"},
      {"npm_config_userconfig", s + "/home/.npmrc"},
      {"PYTHONNOUSERSITE", "1"},
      {"PYTHONDONTWRITEBYTECODE", "1"},
      {"GIT_CONFIG_NOSYSTEM", "1"},
      {"GIT_CONFIG_GLOBAL", "/dev/null"},
      {"CI", "1"},
      {"PAGER", "cat"},
      {"GIT_PAGER", "cat"},
      {"GIT_TERMINAL_PROMPT", "0"},
      {"NO_COLOR", "1"},
      {"LANG", "C.UTF-8"},
  };
  for (const auto& [name, value] : variables) command.env(name, value);
}

}  // namespace

// The project is validated before the scratch is created, so a refused project leaves nothing to
// remove. From then on prepared owns each resource as it is acquired, and an early return releases
// them all.
[[nodiscard]] std::expected<SandboxedCommand, std::string> SandboxedCommand::prepare(
    const ApprovedCommand& approved, std::optional<std::uint16_t> loopback_port,
    const fs::path& bubblewrap) {
  // 1. The project folder.
  auto content = validate_project_root(approved.project_folder);
  if (!content) return std::unexpected(content.error());
  // Resolved again after the walk; failure here means the folder has gone in the meantime.
  const auto project = canonical_or_none(approved.project_folder);
  if (!project) return fail(text::kPathChanged);

  // 2. The private scratch, removed again by any later failure.
  auto scratch = PrivateScratch::create();
  if (!scratch) return std::unexpected(scratch.error());
  SandboxedCommand prepared(std::move(*scratch));
  prepared.project_folder_ = *project;
  const fs::path& scratch_path = prepared.private_scratch_.path();

  // 3. Toolchain and system mounts.
  auto toolchain = collect_toolchain();
  if (!toolchain) return std::unexpected(toolchain.error());
  std::string path_value;
  for (const auto& entry : toolchain->path_entries) {
    // PATH has no way to escape a colon: "/a:b" would be read as "/a" and "b", the second relative
    // to the working directory, which is the project.
    if (entry.find(':') != std::string::npos) return fail(text::kBadToolPath);
    if (!path_value.empty()) path_value += ':';
    path_value += entry;
  }

  // 4. Confinement.
  if (loopback_port) return fail(text::kNoLoopback);
  auto filter = linux_seccomp(scratch_path);
  if (!filter) return std::unexpected(filter.error());
  // Kept in the result because the command line refers to the filter by descriptor number.
  prepared.filter_file_ = std::move(*filter);

  const auto program = system_path(bubblewrap);
  if (!program) return fail(text::kNeedBubblewrap);
  struct stat bubblewrap_info {};
  if (::stat(program->c_str(), &bubblewrap_info) != 0) return fail(text::kCannotCheckBubblewrap);
  // The --disable-userns option used below does not work with a setuid bubblewrap.
  if ((bubblewrap_info.st_mode & (S_ISUID | S_ISGID)) != 0) return fail(text::kSetuidBubblewrap);
  // The command line ends in "/bin/sh", so a shell that fails the check is reported here and not
  // as a failed start.
  if (auto shell = system_path("/bin/sh"); !shell) return std::unexpected(shell.error());

  // Everything the command may write to or read from the user's side is
  // opened now and bound by descriptor.
  auto bind_fd = [&](const fs::path& path) -> std::optional<std::string> {
    // Gives the descriptor's number as text for the command line, while bound_folders_ takes
    // ownership; moving the owner does not change the number. On failure the caller decides: a
    // skill is skipped, whereas the project, a git entry or the scratch ends prepare.
    UniqueFd fd = open_checked(path);
    if (!fd) return std::nullopt;
    const std::string number = std::to_string(fd.get());
    prepared.bound_folders_.push_back(std::move(fd));
    return number;
  };

  platform::Command command(*program);
  // --unshare-all only tries for a user namespace; --unshare-user insists on one, which
  // --disable-userns requires. --new-session cuts the command off from the controlling terminal,
  // so it cannot feed input to it.
  command.args({"--unshare-all", "--unshare-user", "--disable-userns", "--assert-userns-disabled",
                "--new-session", "--die-with-parent", "--cap-drop", "ALL", "--proc", "/proc",
                "--dev", "/dev"});
  for (const auto& mount : toolchain->read_only_mounts) {
    command.args({"--ro-bind", mount.native(), mount.native()});
  }
  for (const auto& skill : skill_mounts(*project)) {
    if (auto fd = bind_fd(skill)) command.args({"--ro-bind-fd", *fd, skill.native()});
  }
  const auto project_fd = bind_fd(*project);
  if (!project_fd) return fail(text::kPathChanged);
  command.args({"--bind-fd", *project_fd, project->native()});
  std::vector<fs::path> git_entries;
  for (const auto& entry : content->git_entries) {
    // The walk can report one repository twice, as when "/p/.git" is a folder and "/p/sub/.git"
    // links to it.
    if (std::ranges::find(git_entries, entry) != git_entries.end()) continue;
    git_entries.push_back(entry);
    const auto fd = bind_fd(entry);
    if (!fd) return fail(text::kContentChanged);
    // Has to follow the project's bind: placed on top, it makes "/p/.git" read-only within the
    // writable "/p"; placed earlier, it would be hidden beneath it.
    command.args({"--ro-bind-fd", *fd, entry.native()});
  }
  const auto scratch_fd = bind_fd(scratch_path);
  if (!scratch_fd) return fail(text::kScratchNotPrepared);
  command.args({"--bind-fd", *scratch_fd, scratch_path.native()});
  // Comes after the binds because bubblewrap must still create mount points in the root before
  // that. The remount is not recursive, so the project and scratch stay writable.
  command.args({"--remount-ro", "/", "--chdir", project->native()});
  command.args({"--seccomp", std::to_string(prepared.filter_file_.get())});
  // "--" ends bubblewrap's own options. The command text travels as one argument, so the only
  // shell to interpret it is the one inside.
  command.args({"--", "/bin/sh", "-c", approved.command_text});

  // Set on bubblewrap itself; the command inside inherits it.
  clean_environment(command, scratch_path, path_value);
  command.new_process_group();
  command.pass_fd(prepared.filter_file_.get());
  // The folders were opened close-on-exec, so without this the numbers on the command line would
  // refer to nothing in the child.
  for (const auto& fd : prepared.bound_folders_) command.pass_fd(fd.get());
  // New files are private to the user: mode 0666 becomes 0600.
  command.umask(077);
  command.lower_limit(RLIMIT_CORE, 0);
  command.lower_limit(RLIMIT_NOFILE, kMaxOpenFiles);
  command.lower_limit(RLIMIT_FSIZE, kMaxFileSize);
  constexpr auto kLargest = std::numeric_limits<std::uint64_t>::max();
  // The test keeps the addition from overflowing and the sum below the largest value, which Linux
  // takes as "no limit". A timeout of 30 gives 32 seconds of processor time per process, not
  // elapsed time.
  if (approved.timeout_seconds < kLargest - 2) {
    command.lower_limit(RLIMIT_CPU, approved.timeout_seconds + 2);
  }
  prepared.child_command_ = std::move(command);
  return prepared;
}

boost::json::object SandboxedCommand::metadata() const {
  boost::json::object object;
  object["backend"] = backend_name();
  // With a process ID namespace the kernel ends all descendants along with its first process;
  // otherwise cleanup reaches as far as the process group.
  object["descendant_cleanup"] = backend_name() == kBackendName ? "pid-namespace" : "process-group";
  object["environment"] = "clean";
  // Constant, because prepare refuses any request for a port.
  object["loopbackPort"] = nullptr;
  object["network"] = "disabled";
  object["version"] = 1;
  object["write_scope"] = "project-and-private-scratch";
  return object;
}

boost::json::object SandboxedCommand::process_scope() const {
  boost::json::object object;
  // JSON text must be UTF-8, which path_text established for the project during validation.
  object["project"] = project_folder_.native();
  object["scratch"] = private_scratch_.path().native();
  object["version"] = 1;
  return object;
}

void terminate_group(platform::Child& child) {
  // Reaches the group that prepare asked for with new_process_group. The command inside has a
  // session of its own, but ends with bubblewrap through --die-with-parent.
  child.stop_group(SIGKILL);
  platform::terminate(child);
}

}  // namespace zendrik::agent_sandbox

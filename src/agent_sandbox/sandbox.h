// A shell command approved for a project folder, prepared for confined
// execution under Bubblewrap: new namespaces (no network), a read-only view
// of the system, the project and a private scratch folder writable, a clean
// environment, a system-call filter and lowered resource limits.
//
// The project, the scratch, the project's ".git" entries and the skill
// folders are opened while they are checked and handed to Bubblewrap by
// descriptor, so a link swapped in afterwards redirects nothing.
//
// Spawn the command from a thread that outlives it: Bubblewrap's
// --die-with-parent ties the sandbox to the *thread* that spawned it, so a
// sandbox started from a pool thread that later retires is killed with it.
#pragma once

#include <boost/json/object.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_sandbox/scratch.h"
#include "platform/process.h"
#include "platform/unique_fd.h"

namespace zendrik::agent_sandbox {

namespace text {
inline constexpr std::string_view kBadToolPath = "некорректный путь системных инструментов";
inline constexpr std::string_view kNoLoopback =
    "изоляция dev-сервера на этой ОС ещё не поддерживается";
inline constexpr std::string_view kNeedBubblewrap =
    "для изоляции Linux нужен системный Bubblewrap; команда не запущена";
inline constexpr std::string_view kCannotCheckBubblewrap = "не удалось проверить Bubblewrap";
inline constexpr std::string_view kSetuidBubblewrap =
    "setuid/setgid Bubblewrap не поддерживается; нужен непривилегированный backend";
}  // namespace text

inline constexpr std::string_view kBackendName = "linux-bubblewrap";
inline constexpr std::string_view kDefaultBubblewrap = "/usr/bin/bwrap";

struct ApprovedCommand {
  std::filesystem::path project_folder;  // absolute and canonical
  std::string command_text;              // handed to /bin/sh -c unchanged
  std::uint64_t timeout_seconds = 0;     // the processor-time limit is this + 2
};

class SandboxedCommand {
 public:
  // The whole preparation; the first failing check's text on failure, with
  // the scratch folder already removed.
  [[nodiscard]] static std::expected<SandboxedCommand, std::string> prepare(
      const ApprovedCommand& approved, std::optional<std::uint16_t> loopback_port = std::nullopt,
      const std::filesystem::path& bubblewrap = kDefaultBubblewrap);

  SandboxedCommand(SandboxedCommand&&) noexcept = default;
  SandboxedCommand& operator=(SandboxedCommand&&) noexcept = default;

  // Ready to spawn in its own process group; the caller picks the streams.
  platform::Command& child_command() { return child_command_; }
  const platform::Command& child_command() const { return child_command_; }
  const PrivateScratch& private_scratch() const { return private_scratch_; }
  const std::filesystem::path& project_folder() const { return project_folder_; }
  std::string_view backend_name() const { return kBackendName; }
  int filter_fd() const { return filter_file_.get(); }
  std::optional<std::uint16_t> loopback_port() const { return std::nullopt; }

  // {"backend", "descendant_cleanup", "environment", "loopbackPort",
  //  "network", "version", "write_scope"}
  boost::json::object metadata() const;
  // {"project", "scratch", "version"}
  boost::json::object process_scope() const;

 private:
  explicit SandboxedCommand(PrivateScratch scratch) : private_scratch_(std::move(scratch)) {}

  // Declared in reverse drop order: the command goes first, then the
  // scratch (removing the folder), then the descriptors.
  platform::UniqueFd filter_file_;
  std::vector<platform::UniqueFd> bound_folders_;
  std::filesystem::path project_folder_;
  PrivateScratch private_scratch_;
  platform::Command child_command_{""};
};

// SIGKILL to the child's process group (needs the leader unreaped: wait with
// platform::Reap::no before), then platform::terminate on the child. Never
// fails.
void terminate_group(platform::Child& child);

}  // namespace zendrik::agent_sandbox

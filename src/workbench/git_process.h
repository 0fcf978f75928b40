// Running git for the workbench. Every git child goes through run_git: its
// pipes are drained with poll while its standard input is fed, so a large
// patch cannot fill a pipe and stall both sides, and it is hardened once
// against what a repository's own settings could start: no fsmonitor
// program, no hooks, no prompts, and none of the caller's GIT_DIR-style
// variables. The runners below keep their different answers on failure.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace zendrik::workbench {

// The program every runner starts unless told otherwise; tests name a
// missing one to see the "cannot start" answers.
inline constexpr std::string_view kGitProgram = "git";

inline constexpr std::string_view kGitFailed = "git завершился с ошибкой";
inline constexpr std::string_view kGitNotStarted = "git не запустился: ";
inline constexpr std::string_view kGitMissing =
    "git не найден — установите его, чтобы видеть изменения";
inline constexpr std::string_view kNotInRepository = "папка проекта не в git-репозитории";

struct GitOptions {
  // Adds "--no-optional-locks" after the folder: read queries never take
  // the repository's lock for optional work.
  bool optional_locks_off = false;
  // Captures standard error; otherwise it goes to the null device.
  bool capture_stderr = false;
  // Fed to standard input (the null device when absent).
  std::optional<std::string_view> input;
};

struct GitEnd {
  platform::ExitStatus status;
  std::string out;  // raw bytes
  std::string err;  // raw bytes; empty unless captured
};

struct GitFailure {
  // false: the child could not be started at all.
  bool started = false;
  // "{} (os error {})"
  std::string text;
};

// Runs `program` -C dir [--no-optional-locks] -c core.fsmonitor=false
// -c core.hooksPath=/dev/null args..., waits for it and collects its output.
[[nodiscard]] std::expected<GitEnd, GitFailure> run_git(const std::filesystem::path& program,
                                                        const std::filesystem::path& dir,
                                                        const std::vector<std::string>& args,
                                                        const GitOptions& options);

// A read-only query: the whole standard output decoded (invalid UTF-8 as
// U+FFFD), untrimmed; nothing on any failure.
std::optional<std::string> git_output(const std::filesystem::path& dir,
                                      const std::vector<std::string>& args,
                                      const std::filesystem::path& program = kGitProgram);

// A changing command, optionally fed `input`: the decoded standard output,
// else git's trimmed standard error, kGitFailed when that is empty, or
// kGitNotStarted followed by the reason.
[[nodiscard]] std::expected<std::string, std::string> git_run(
    const std::filesystem::path& dir, const std::vector<std::string>& args,
    std::optional<std::string_view> input = std::nullopt,
    const std::filesystem::path& program = kGitProgram);

// A query of the status and history: the trimmed output for the folder as
// given (not canonicalised); nothing on any failure.
std::optional<std::string> git_read(std::string_view dir, const std::vector<std::string>& args,
                                    const std::filesystem::path& program = kGitProgram);

// A step of initialisation: success, kGitMissing when git cannot start,
// else git's trimmed standard error (possibly empty).
[[nodiscard]] std::expected<void, std::string> git_init_step(
    const std::filesystem::path& dir, const std::vector<std::string>& args,
    const std::filesystem::path& program = kGitProgram);

// The top folder of the repository holding `dir`, as git prints it
// (trimmed); nothing outside a repository or without git.
std::optional<std::string> repository_root(const std::filesystem::path& dir,
                                           const std::filesystem::path& program = kGitProgram);

// The entry check of the per-file commands: the file path's text, the
// project folder, then the repository around it (kNotInRepository).
[[nodiscard]] std::expected<std::string, std::string> changes_root(
    std::string_view path, std::string_view file,
    const std::filesystem::path& program = kGitProgram);

}  // namespace zendrik::workbench

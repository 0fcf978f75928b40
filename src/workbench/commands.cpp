/*
 * Binds command names to the workbench functions and registers the shared state some of them need.
 * Each handler is a thin adapter: it owns its decoded arguments, calls one function and shapes the
 * result into a type the command table can answer with, passing error texts on unchanged. Terminal
 * and test handlers also receive a shared state object, matched by its pointer type to what
 * register_states hands over. Checks on paths and values are left to the functions called.
 */
#include "workbench/commands.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "lib/command_table.h"
#include "lib/state_registry.h"
#include "workbench/branch_review.h"
#include "workbench/bytes.h"
#include "workbench/changes.h"
#include "workbench/chat_workspace.h"
#include "workbench/file_actions.h"
#include "workbench/file_diff.h"
#include "workbench/folders.h"
#include "workbench/git_status.h"
#include "workbench/instructions.h"
#include "workbench/open_files.h"
#include "workbench/read_file.h"
#include "workbench/terminal.h"
#include "workbench/test_runner.h"
#include "workbench/worktree.h"
#include "workbench/write_file.h"

namespace zendrik::workbench {

namespace json = boost::json;

namespace {

// Success without a value still needs something to answer, so it becomes true; there is no false
// answer, as failure travels as the error text.
[[nodiscard]] std::expected<bool, std::string> answer_true(std::expected<void, std::string> done) {
  if (!done) return std::unexpected(std::move(done.error()));
  return true;
}

void register_git_commands(CommandTable& table) {
  // The second parameter is left at its default, kGitProgram. The returned object becomes a
  // json::value through the converting constructor of std::expected.
  table.async("project_changes", [](std::string path) -> std::expected<json::value, std::string> {
    return project_changes(path);
  });
  table.async("project_file_diff",
              [](std::string path, std::string file) -> std::expected<json::value, std::string> {
                return project_file_diff(path, file);
              });
  // This command and the next two change something and have no data to return, hence answer_true.
  // All four arguments are strings, so swapping two would still compile.
  table.async("project_apply_hunk",
              [](std::string path, std::string file, std::string hunk,
                 std::string action) -> std::expected<bool, std::string> {
                return answer_true(project_apply_hunk(path, file, hunk, action));
              });
  table.async(
      "project_stage_file",
      [](std::string path, std::string file, bool staged) -> std::expected<bool, std::string> {
        return answer_true(project_stage_file(path, file, staged));
      });
  table.async("project_revert_file",
              [](std::string path, std::string file) -> std::expected<bool, std::string> {
                return answer_true(project_revert_file(path, file));
              });
  table.async("project_git_status",
              [](std::string path) -> std::expected<json::value, std::string> {
                return project_git_status(path);
              });
  // An absent limit is passed on as an empty optional, so project_git_log decides what that means.
  table.async("project_git_log",
              [](std::string path,
                 std::optional<std::uint64_t> limit) -> std::expected<json::value, std::string> {
                return project_git_log(path, limit);
              });
  table.async("project_git_init", [](std::string path) -> std::expected<json::value, std::string> {
    return project_git_init(path);
  });
}

void register_terminal_commands(CommandTable& table) {
  using State = std::shared_ptr<WorkbenchState>;
  // Opening receives the shared pointer itself, while the other terminal commands get a plain
  // reference through *state. The handler's own copy of the pointer keeps the state alive for the
  // length of the call.
  table.sync("terminal_open",
             [](AppHandle& app, State state, std::string id, std::string cwd, std::uint16_t cols,
                std::uint16_t rows) -> std::expected<bool, std::string> {
               return terminal_open(app, state, id, cwd, cols, rows);
             });
  // The state stands last in the handler but first in the function called; keep the two orders
  // apart when adding a parameter.
  table.sync("terminal_write",
             [](std::string id, std::string data, State state) -> std::expected<bool, std::string> {
               return terminal_write(*state, id, data);
             });
  // The 16-bit types limit both sizes to 0..65535; zero is not filtered out here.
  table.sync("terminal_resize",
             [](std::string id, std::uint16_t cols, std::uint16_t rows,
                State state) -> std::expected<bool, std::string> {
               return terminal_resize(*state, id, cols, rows);
             });
  table.sync(
      "terminal_ack",
      [](std::string id, std::uint64_t length, State state) -> std::expected<bool, std::string> {
        return terminal_ack(*state, id, length);
      });
  table.sync("terminal_close", [](std::string id, State state) -> std::expected<bool, std::string> {
    return terminal_close(*state, id);
  });
  using Runs = std::shared_ptr<test_runner::TestRunnerState>;
  // Test runs use a state type of their own, separate from the terminals'. Four strings stand side
  // by side here, so their order must be kept by hand: id, run, cwd, command.
  table.sync("tests_run",
             [](AppHandle& app, Runs state, std::string id, std::string run, std::string cwd,
                std::string command) -> std::expected<bool, std::string> {
               return test_runner::tests_run(app, state, id, run, cwd, command);
             });
  table.sync("tests_stop", [](std::string id, Runs state) -> std::expected<bool, std::string> {
    return test_runner::tests_stop(*state, id);
  });
}

void register_review_commands(CommandTable& table) {
  table.async("project_git_refs", [](std::string path) -> std::expected<json::value, std::string> {
    return project_git_refs(path);
  });
  table.async("project_compare_changes",
              [](std::string path, std::string base) -> std::expected<json::value, std::string> {
                return project_compare_changes(path, base);
              });
  // The base comes before the file in both per-file comparisons, unlike project_file_diff, which
  // has no base. With strings alone the compiler would not notice a mix-up.
  table.async("project_compare_file_diff",
              [](std::string path, std::string base,
                 std::string file) -> std::expected<json::value, std::string> {
                return project_compare_file_diff(path, base, file);
              });
  table.async("project_compare_file_bytes",
              [](std::string path, std::string base,
                 std::string file) -> std::expected<json::value, std::string> {
                return project_compare_file_bytes(path, base, file);
              });
  table.async("project_create_worktree",
              [](std::string path) -> std::expected<json::value, std::string> {
                return project_create_worktree(path);
              });
}

}  // namespace

// Creates one object of each state type, shared by all handlers that take it. The pointer types
// must match the State and Runs aliases in register_terminal_commands.
void register_states(StateRegistry& states) {
  states.manage(std::make_shared<WorkbenchState>());
  states.manage(std::make_shared<test_runner::TestRunnerState>());
}

// The entry point for the whole set: general file and folder commands first, then the three
// groups. No name occurs twice among them, so the order of registration carries no meaning.
void register_commands(CommandTable& table) {
  table.async("project_list_dir",
              [](std::string path,
                 std::string relative) -> std::expected<std::vector<json::value>, std::string> {
                auto listed = project_list_dir(path, relative);
                if (!listed) return std::unexpected(std::move(listed.error()));
                // The entries are moved out of the local result, not copied. An empty folder gives
                // an empty list, which stays distinct from an error.
                return std::vector<json::value>(std::make_move_iterator(listed->begin()),
                                                std::make_move_iterator(listed->end()));
              });
  table.async(
      "project_make_dir",
      [](std::string path, std::string relative) -> std::expected<json::value, std::string> {
        return project_make_dir(path, relative);
      });
  // The path arrives without a project folder to resolve it against, and the caller is passed
  // along with it. The application handle is unnamed because it is not used.
  table.async("filesystem_make_dir",
              [](AppHandle&, const Caller& caller,
                 std::string path) -> std::expected<json::value, std::string> {
                return filesystem_make_dir(caller, path);
              });
  table.async("documents_folder",
              []() -> std::expected<std::string, std::string> { return documents_folder(); });
  table.async(
      "project_read_file",
      [](std::string path, std::string relative, std::optional<std::uint64_t> start_line,
         std::optional<std::uint64_t> line_count) -> std::expected<json::value, std::string> {
        return project_read_file(path, relative, start_line, line_count);
      });
  // Leaving out `mode` or `expected` reaches the function as an empty optional, which differs from
  // an empty string.
  table.async("project_write_file",
              [](std::string path, std::string relative, std::string contents,
                 std::optional<std::string> mode,
                 std::optional<std::string> expected) -> std::expected<json::value, std::string> {
                return project_write_file(path, relative, contents, mode, expected);
              });
  // The file travels inside the JSON answer as base64, a third larger than on disk: at the cap of
  // 67,108,864 bytes that makes 89,478,488 characters. The function takes views, which stay valid
  // because the handler's strings outlive the call.
  table.async(
      "project_read_bytes",
      [](std::string path, std::string relative) -> std::expected<json::value, std::string> {
        return project_read_bytes(path, relative);
      });
  table.async("project_write_bytes",
              [](std::string path, std::string relative,
                 std::string base64) -> std::expected<json::value, std::string> {
                return project_write_bytes(path, relative, base64);
              });
  table.async("project_open_file",
              [](std::string path, std::string relative) -> std::expected<bool, std::string> {
                return project_open_file(path, relative);
              });
  table.sync("project_reveal", [](std::string path) -> std::expected<bool, std::string> {
    return project_reveal(path);
  });
  // The path is optional, and its absence is passed on rather than replaced by a default here.
  table.sync("project_choose_folder",
             [](AppHandle& app,
                std::optional<std::string> path) -> std::expected<std::string, std::string> {
               return project_choose_folder(app, path);
             });
  table.async("project_instructions_read",
              [](std::string path) -> std::expected<json::value, std::string> {
                // The result has three outcomes: an error, no text at all, which is answered as
                // null, and a text. An empty text is answered as an empty string, so callers can
                // tell it from null. The optional must be tested before the double dereference.
                auto text = project_instructions_read(path);
                if (!text) return std::unexpected(std::move(text.error()));
                if (!*text) return json::value(nullptr);
                return json::value(json::string(**text));
              });
  table.async("chat_workspace_ensure",
              [](AppHandle&, std::string account,
                 std::string chat_id) -> std::expected<std::string, std::string> {
                return chat_workspace_ensure(account, chat_id);
              });
  // The groups add to the same table, so a new command in one of them needs a name unused in the
  // others as well.
  register_git_commands(table);
  register_terminal_commands(table);
  register_review_commands(table);
}

}  // namespace zendrik::workbench

// The program's writers under a file-size limit (a shell's `ulimit -f`, a
// session policy). The program ignores SIGXFSZ from its start, so a write
// past the limit fails with EFBIG: each writer answers its own error text,
// the process lives, and the files it would have changed keep their old
// bytes. Each write runs in a death-test child with the limit set (a child
// ended by SIGXFSZ or another signal fails the row); the parent looks at
// the files before and after.
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "agent_jobs/jobs.h"
#include "agent_jobs/store_files.h"
#include "desktop/launch_at_login.h"
#include "desktop/settings.h"
#include "lib/headless_app.h"
#include "lib/state_registry.h"
#include "memory_store/chat_store.h"
#include "memory_store/commands.h"
#include "platform/os_error.h"
#include "platform/signals.h"
#include "support/project_tree.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "workbench/write_file.h"

namespace zendrik {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// A file's size and digest.
std::string file_state(const fs::path& path) {
  return std::to_string(fs::file_size(path)) + " bytes " + test::system_sha256(path);
}

// Every entry below `folder` with its size and digest, in name order: a
// changed, cut, added or left-over file shows as a difference.
std::string folder_state(const fs::path& folder) {
  std::vector<std::string> lines;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string line = fs::relative(entry.path(), folder).string();
    if (entry.is_regular_file()) line += ": " + file_state(entry.path());
    lines.push_back(std::move(line));
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// The body of a death-test child: runs `write` under a file-size limit of
// `bytes`, prints its answer and exits 0 when the answer is `error`.
[[noreturn]] void write_under_the_limit(
    rlim_t bytes, const std::function<std::expected<void, std::string>()>& write,
    const std::string& error) {
  platform::ignore_file_size_signal();
  const rlimit limit{bytes, bytes};
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
  const auto answer = write();
  std::fprintf(stderr, "answer: %s\n", answer ? "<written>" : answer.error().c_str());
  std::fflush(stderr);
  ::_exit(!answer && answer.error() == error ? 0 : 1);
}

// A chat of `count` messages of `size` bytes each.
std::vector<json::value> chat(int count, std::size_t size, char fill) {
  std::vector<json::value> messages;
  for (int i = 0; i < count; ++i)
    messages.push_back(json::object{{"role", i % 2 == 0 ? "user" : "assistant"},
                                    {"content", std::string(size, fill)}});
  return messages;
}

class FileSizeLimit : public ::testing::Test {
 protected:
  fs::path data() const { return temp_.path() / "data"; }
  fs::path config() const { return temp_.path() / "config"; }
  fs::path project() const { return temp_.path() / "project"; }
  fs::path jobs() const { return temp_.path() / "jobs"; }

  test::TempDir temp_;
  test::ScopedEnv data_{"XDG_DATA_HOME", (temp_.path() / "data").string()};
  test::ScopedEnv config_{"XDG_CONFIG_HOME", (temp_.path() / "config").string()};
  test::ScopedEnv home_{"HOME", (temp_.path() / "home").string()};
};

// The chat store on its own connection, closed again (the log folded into
// the file) when the scope ends.
struct ChatStore {
  ChatStore() { memory_store::register_states(states); }
  StateRegistry states;
  HeadlessApp app{states};
};

TEST_F(FileSizeLimit, EachWriterAnswersItsErrorAndKeepsTheOldFileWhole) {
  fs::create_directories(project());
  fs::create_directories(jobs());
  const std::string too_large = platform::os_error_text(EFBIG);
  struct Row {
    const char* what;
    rlim_t limit;                                             // past the old file, short of the new
    std::function<void()> prepare;                            // the old state, in this process
    std::function<std::expected<void, std::string>()> write;  // under the limit, in a child
    std::string error;                                        // its answer
    std::function<std::string()> state;                       // what must stay as it was
  };
  std::shared_ptr<agent_jobs::Jobs> job_store;
  const Row rows[] = {
      {"a chat", 64 * 1024,
       [] {
         ChatStore store;
         ASSERT_TRUE(memory_store::chat_store_write(store.app, "ana", "c1", chat(4, 100, 'o')));
       },
       [] {
         ChatStore store;
         auto written =
             memory_store::chat_store_write(store.app, "ana", "c1", chat(8, 32'768, 'n'));
         if (!written) return std::expected<void, std::string>(std::unexpect, written.error());
         return std::expected<void, std::string>();
       },
       "disk I/O error",
       [&] {
         const std::string file =
             file_state(data() / "com.zendrik.desktop/memory/ana/memory.sqlite");
         ChatStore store;
         auto messages = memory_store::chat_store_read(store.app, "ana", "c1");
         return file + "\n" +
                (messages ? json::serialize(json::array(messages->begin(), messages->end()))
                          : messages.error());
       }},
      {"a workbench file, whole", 64 * 1024,
       [&] { std::ofstream(project() / "whole.txt") << "old content\n"; },
       [&]() -> std::expected<void, std::string> {
         auto written = workbench::project_write_file(project().string(), "whole.txt",
                                                      std::string(1 << 20, 'n'), {}, {});
         if (!written) return std::unexpected(written.error());
         return {};
       },
       too_large, [&] { return folder_state(project()); }},
      {"a workbench file, appended", 64 * 1024,
       [&] { std::ofstream(project() / "append.txt") << std::string(48 * 1024, 'o'); },
       [&]() -> std::expected<void, std::string> {
         auto written =
             workbench::project_write_file(project().string(), "append.txt",
                                           std::string(workbench::kChunkCap, 'n'), "append", {});
         if (!written) return std::unexpected(written.error());
         return {};
       },
       too_large, [&] { return folder_state(project()); }},
      {"the job store's settings file", 16,
       [&] {
         auto opened = agent_jobs::Jobs::open(jobs());
         ASSERT_TRUE(opened) << opened.error();
         job_store = *opened;
         ASSERT_TRUE(job_store->increase_quota());
       },
       [&]() -> std::expected<void, std::string> {
         auto raised = job_store->increase_quota();
         if (!raised) return std::unexpected(raised.error());
         return {};
       },
       std::string(agent_jobs::kStorageUnavailable), [&] { return folder_state(jobs()); }},
      {"the launch-at-login entry", 64,
       [&] {
         fs::create_directories(desktop::autostart_dir());
         std::ofstream(desktop::autostart_entry_path()) << "[Desktop Entry]\nExec=/old/program\n";
       },
       []() -> std::expected<void, std::string> {
         auto set = desktop::set_launch_at_login(true);
         if (!set) return std::unexpected(set.error());
         return {};
       },
       "File too large", [&] { return folder_state(config()); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.prepare();
    const std::string before = row.state();
    EXPECT_EXIT(write_under_the_limit(row.limit, row.write, row.error),
                ::testing::ExitedWithCode(0), "answer: ");
    EXPECT_EQ(row.state(), before);
  }
}

}  // namespace
}  // namespace zendrik

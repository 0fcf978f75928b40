// The pieces of a runtime start that need no runtime: hashing, the pair
// check, the busy test, the install state, the log copy and the command the
// runtime is started with.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "lib/json.h"
#include "runtime_manager/install_state.h"
#include "runtime_manager/runtime_hashes.h"
#include "runtime_manager/runtime_log.h"
#include "runtime_manager/start_once.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_time.h"

namespace zendrik::runtime_manager {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that can't be opened reads as an empty string: nothing is inserted and nothing is thrown,
// so a poll may call this before the file exists. Binary mode keeps NUL bytes as they are.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Counts this process's open descriptors through Linux's /proc. The iterator's own descriptor on
// the folder is counted too, so a single count is one too high; compare two counts, where that
// extra one cancels out.
std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST(RuntimeStartParts, Sha256File) {
  test::TempDir dir;
  struct Case {
    std::string content;
    const char* digest;
  };
  // The last content is 122 blocks of 8192 bytes (999424) and a rest of 576. An error in feeding
  // either the full blocks or the rest changes the digest.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Many 8 KiB blocks and a partial last one.
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    const fs::path file = dir.path() / "f";
    // The stream is a temporary, so it's flushed and closed at the end of this statement, before
    // the file is hashed. Truncation matters because every case reuses the same path.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content;
    EXPECT_EQ(sha256_file(file), c.digest) << c.content.size() << " bytes";
  }
  EXPECT_EQ(sha256_file(dir.path() / "missing").error(), "No such file or directory");
  // On Linux a folder opens for reading without an error and the read from it is what fails, so
  // this case gives another system text than an absent file.
  EXPECT_EQ(sha256_file(dir.path()).error(), "Is a directory");
}

TEST(RuntimeStartParts, PairMatches) {
  const std::string runtime(64, 'a');
  // Ends in a digit, so the two hashes differ from each other and the letter case rule also meets
  // a character that has no case.
  const std::string worker = std::string(63, 'b') + "0";
  // The parse result is dereferenced unchecked, so every body passed here has to be valid JSON.
  auto system = [](std::string_view body) { return *parse_json(body); };
  const std::string both = R"({"runtime_sha256":")" + std::string(64, 'A') +
                           R"(","worker_sha256":")" + std::string(63, 'B') + R"(0"})";
  EXPECT_TRUE(runtime_pair_matches(system(both), runtime, worker)) << "letter case is ignored";
  // The "g" is the 64th character, so the length is right and only the character is outside the
  // hexadecimal range.
  EXPECT_FALSE(runtime_pair_matches(system(both), std::string(63, 'a') + "g", worker))
      << "a given hash that is not hexadecimal";
  EXPECT_FALSE(runtime_pair_matches(system(both), worker, runtime)) << "swapped";
  EXPECT_FALSE(
      runtime_pair_matches(system(R"({"runtime_sha256":")" + runtime + R"("})"), runtime, worker))
      << "no worker hash reported";
  // A member that is present but null counts the same as one that is absent.
  EXPECT_FALSE(runtime_pair_matches(
      system(R"({"runtime_sha256":")" + runtime + R"(","worker_sha256":null})"), runtime, worker));
  // An answer that isn't an object has no members to look up; it must give false and not throw.
  EXPECT_FALSE(runtime_pair_matches(system("[]"), runtime, worker));
}

TEST(RuntimeStartParts, BusyRuntime) {
  // Either member alone can make the runtime busy. The state names are matched with their letter
  // case. A queue depth counts only as a JSON integer above zero: 18446744073709551615 fits only
  // an unsigned 64-bit number and still counts, while 3.0 is parsed as a double and does not.
  // Members of another type are ignored and raise no error.
  const std::pair<const char*, bool> cases[] = {
      {R"({"engine_state":"loading"})", true},
      {R"({"engine_state":"generating"})", true},
      {R"({"engine_state":"embedding"})", true},
      {R"({"engine_state":"unloading"})", true},
      {R"({"engine_state":"Loading"})", false},
      {R"({"engine_state":"ready"})", false},
      {R"({"queue_depth":3})", true},
      {R"({"queue_depth":18446744073709551615})", true},
      {R"({"queue_depth":0})", false},
      {R"({"queue_depth":2.5})", false},
      {R"({"queue_depth":3.0})", false},
      {R"({"queue_depth":-1})", false},
      {R"({"queue_depth":"3"})", false},
      {R"({"engine_state":5,"queue_depth":null})", false},
  };
  for (const auto& [body, busy] : cases) {
    EXPECT_EQ(runtime_system_busy(*parse_json(body)), busy) << body;
  }
}

TEST(RuntimeStartParts, SetInstallStateAndItsPoisonedLock) {
  RuntimeState state;
  ASSERT_TRUE(set_install_state(state, json::value{{"state", "installing"}}));
  // Two layers are unwrapped: value() takes the answer of the lock, then * the optional held under
  // it. The lambda returns a copy, so nothing refers to the guarded value once the lock is
  // released.
  EXPECT_EQ(*state.install.with([](auto& v) { return v; }).value(),
            (json::value{{"state", "installing"}}));
  // Setting nullopt clears the state, which is how an install that is over leaves the slot.
  ASSERT_TRUE(set_install_state(state, std::nullopt));
  EXPECT_FALSE(state.install.with([](auto& v) { return v; }).value());

  (void)set_install_state(state, json::value("kept"));
  // An exception that leaves a function run under the lock poisons the lock and still reaches the
  // caller, hence the catch.
  try {
    (void)state.install.with([](auto&) -> int { throw std::runtime_error("a task failed"); });
  } catch (const std::runtime_error&) {
  }
  // From now on a write is refused with an error in the result, not with an exception, so a caller
  // has to look at what it gets back.
  auto refused = set_install_state(state, json::value("new"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "poisoned lock: another task failed inside");
}

TEST(RuntimeStartParts, AppendRuntimeLogCreatesFolderAndIgnoresErrors) {
  test::TempDir dir;
  const fs::path log = dir.path() / "a" / "b" / "kavorent-runtime.log";
  // Neither "a" nor "b" exists yet, so this first append has to create both folders as well as the
  // file.
  append_runtime_log(log, "one\n");
  // The length is given because a plain literal would end at the NUL: 3 letters, the NUL and 5
  // letters make 9. With the 4 bytes of the first append the log holds 13.
  append_runtime_log(log, std::string("two\0three", 9));
  EXPECT_EQ(read_file(log), std::string("one\ntwo\0three", 13));
  // A folder in the place of the file, and a parent that is a file: nothing
  // happens and nothing is thrown.
  append_runtime_log(dir.path() / "a", "x");
  // The log is a regular file by now, so no folder can be created under its name.
  append_runtime_log(log / "below-a-file", "x");
  EXPECT_EQ(read_file(log).size(), 13u);
}

TEST(RuntimeStartParts, PipeToRuntimeLogCopiesByteExactAndClosesTheStream) {
  test::TempDir dir;
  const fs::path log = dir.path() / "logs" / "kavorent-runtime.log";
  // Counted before the pipe exists, so the same number at the end means that both ends and every
  // descriptor of the copy are gone.
  const std::size_t before = open_descriptors();
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  // Each raw descriptor gets its owner at once, so a failing ASSERT further down still closes it.
  platform::UniqueFd read_end(ends[0]);
  platform::UniqueFd write_end(ends[1]);
  // Written before the copy begins: the copy has to append after this line and must not truncate
  // the log.
  append_runtime_log(log, "$ /bin/runtime\n");
  // The read end is moved into the copy, which is then its only owner. The future that comes back
  // becomes ready at the end of the stream.
  const auto copied = pipe_to_runtime_log(std::move(read_end), log);

  // Longer than one chunk, with every byte value, not line-shaped.
  std::string sent;
  // 7 and 256 share no factor, so every 256 consecutive values of i give each byte value once; i =
  // 37 gives 259 % 256 = 3. The 10000 bytes stay well under the usual 64 KiB pipe buffer of Linux,
  // so one write can take them all.
  for (int i = 0; i < 10000; ++i) sent += static_cast<char>(i * 7 % 256);
  ASSERT_EQ(::write(write_end.get(), sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  const std::string expected = "$ /bin/runtime\n" + sent;
  // The copy runs on its own thread, so the log is polled. The test is >= so that surplus bytes
  // end the wait too and then fail the exact comparison.
  EXPECT_TRUE(test::eventually([&] { return read_file(log).size() >= expected.size(); }));
  EXPECT_EQ(read_file(log), expected);

  // At the end of the stream the thread closes its end: no descriptor of
  // the copy stays open.
  // The answer is not ready while the stream is open; once the stream has
  // ended, it is, and then every byte written before the end is in the log.
  const std::string last = "ggml_vulkan: failed to initialize vulkan\n";
  // A wait of zero seconds only asks for the status and doesn't block.
  EXPECT_EQ(copied.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  ASSERT_EQ(::write(write_end.get(), last.data(), last.size()), static_cast<ssize_t>(last.size()));
  // This is the only write end, so closing it is what ends the stream. Without it the wait on the
  // next line would never return.
  write_end.reset();
  copied.wait();
  // No poll is needed here, unlike above: a ready answer promises that the log is complete.
  EXPECT_EQ(read_file(log), expected + last);
  // Polled because a ready answer doesn't say that the descriptor is already closed.
  EXPECT_TRUE(test::eventually([&] { return open_descriptors() == before; }));
}

TEST(RuntimeStartParts, RuntimeCommand) {
  test::TempDir home;
  test::ScopedEnv home_env("HOME", home.path().string());
  // LOG_LEVEL and GOTRACEBACK are unset so that the defaults expected below, info and single,
  // don't depend on the shell that runs the test.
  test::ScopedEnv level("LOG_LEVEL", std::nullopt);
  test::ScopedEnv traceback("GOTRACEBACK", std::nullopt);
  RuntimeLaunch launch;
  launch.binary = "/opt/k/bin/kavorent-runtime";
  launch.worker = "/opt/k/bin/kavorent-worker";
  // The port in this address is what the runtime is told to listen on: 8111 comes back as
  // KAVORENT_PORT.
  launch.base_url = "http://localhost:8111";
  launch.models_dir = "/m";

  const platform::Command command = runtime_command(launch, RuntimeOptions{});
  EXPECT_TRUE(command.arguments().empty());
  EXPECT_EQ(command.working_dir(), fs::path("/opt/k/bin"));
  EXPECT_EQ(command.stdin_mode(), platform::Stdio::null);
  EXPECT_EQ(command.stdout_mode(), platform::Stdio::pipe);
  EXPECT_EQ(command.stderr_mode(), platform::Stdio::pipe);
  // One signal to a process group reaches the runtime and the children that stay in its group.
  EXPECT_TRUE(command.makes_group());
  EXPECT_FALSE(command.makes_session());
  // With empty options these are the defaults. The worker, models folder and port come from the
  // launch and the config folder from HOME.
  const std::pair<const char*, std::string> expected[] = {
      {"KAVORENT_WORKER_BINARY", "/opt/k/bin/kavorent-worker"},
      {"KAVORENT_USE_SUBPROCESS", "1"},
      {"KAVORENT_IN_PROCESS", "0"},
      {"KAVORENT_CONFIG_DIR", (home.path() / ".kavorent").string()},
      {"KAVORENT_MODELS_DIR", "/m"},
      {"KAVORENT_PORT", "8111"},
      {"KAVORENT_CTX_SIZE", "4096"},
      {"KAVORENT_IDLE_TIMEOUT_SECONDS", "600"},
      {"CORS_ORIGINS", std::string(kRuntimeOrigins)},
      {"LOG_LEVEL", "info"},
      {"KAVORENT_LOG_LEVEL", "info"},
      {"KAVORENT_AUTO_FIT", "1"},
      {"KAVORENT_ALLOW_MEMORY_OVERCOMMIT", "0"},
      {"GOTRACEBACK", "single"},
  };
  for (const auto& [name, value] : expected) EXPECT_EQ(command.get_env(name), value) << name;
  EXPECT_EQ(command.get_env("HOME"), home.path().string()) << "the rest is inherited";
  // The origins are one comma-separated string, so six commas mean seven entries.
  EXPECT_EQ(std::count(kRuntimeOrigins.begin(), kRuntimeOrigins.end(), ',') + 1, 7);

  // A binary without a folder runs in ".".
  launch.binary = "kavorent-runtime";
  EXPECT_EQ(runtime_command(launch, RuntimeOptions{}).working_dir(), fs::path("."));

  // GOTRACEBACK: the app's own, even empty; invalid UTF-8 is not taken.
  for (const auto& [own, passed] : std::initializer_list<std::pair<const char*, const char*>>{
           {"", ""}, {"all", "all"}, {"\xff", "single"}}) {
    // Wrapped in std::string so that "" sets the variable to an empty value, which is not the same
    // as unset. The byte 0xff can't occur in UTF-8, so that value gives way to the default.
    test::ScopedEnv set("GOTRACEBACK", std::string(own));
    EXPECT_EQ(runtime_command(launch, RuntimeOptions{}).get_env("GOTRACEBACK"), passed) << own;
  }
}

}  // namespace
}  // namespace zendrik::runtime_manager

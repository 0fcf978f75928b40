// Launching the stand-in engine: handshake, environment, ownership files.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <thread>

#include "agent_kernel/owned_child.h"
#include "kernel_fixture.h"
#include "lib/json.h"
#include "support/test_time.h"

namespace zendrik::agent_kernel {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using test::KernelFolder;

// Starts the engine without an app handle. The returned value owns the process, so a test that
// drops it also stops the engine.
auto launch(const KernelFolder& k) {
  const EngineRuntime rt = test::runtime();
  return OwnedChild::launch_with_app(rt.node, rt.script, k.folder, nullptr);
}

TEST(KernelLaunch, HandshakePassesAndTheEngineGetsOnlyTmpdir) {
  KernelFolder k;
  auto engine = launch(k);
  ASSERT_TRUE(engine) << engine.error();
  const json::object status = k.status().as_object();
  // The list is compared whole, so any other variable passed on from the test's own environment
  // would fail here.
  EXPECT_EQ(to_sorted_json(status.at("environmentKeys")), R"(["TMPDIR"])");
  const std::string nonce = (*engine)->nonce();
  // The lease names the host, not the engine: the pid is this test process's. The nonce is the
  // same one that the engine gets on its command line below.
  EXPECT_EQ(k.lease(), R"({"nonce":")" + nonce + R"(","pid":)" + std::to_string(::getpid()) + "}");
  const json::array& argv = status.at("argv").as_array();
  ASSERT_EQ(argv.size(), 5u);
  EXPECT_EQ(argv[1].as_string(), "--directory");
  EXPECT_EQ(argv[2].as_string(), k.folder.string());
  EXPECT_EQ(argv[3].as_string(), "--native-lease");
  EXPECT_EQ(argv[4].as_string(), nonce);
  // Masking with perms::all leaves the set-id and sticky bits out of the comparison. The folder
  // must be 0700 and the lease file 0600.
  EXPECT_EQ(fs::status(k.folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(k.folder / "service.native-lease").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The engine holds no descriptor of the lock file: an inherited lock would
  // outlive a crashed host.
  const pid_t pid = static_cast<pid_t>(status.at("pid").as_int64());
  // The links in /proc show what each open descriptor refers to. One that closes meanwhile gives
  // an empty name through the error code and passes.
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ec;
    EXPECT_NE(fs::read_symlink(fd.path(), ec).filename(), "service.native-lock");
  }
  // An ordinary command reaches the engine and its code comes back.
  EXPECT_EQ((*engine)
                ->connection()
                .request(json::object{{"command", "Snapshot"}, {"runId", "x"}})
                .error(),
            "Kernel: not_found");
  // Destroys the owned child through the pointer inside the expected value. By the time this
  // returns the process must be gone, not merely signalled.
  engine->reset();
  EXPECT_FALSE(test::process_exists(pid));
}

// Each variant gets a fresh folder. As a failed launch returns no handle, the engine's pid is
// taken from the status file it wrote itself.
TEST(KernelLaunch, BadHandshakesStopTheEngine) {
  for (const char* variant : {"wrong-engine", "version-3", "raw-4.0"}) {
    KernelFolder k;
    k.control(std::string(R"({"attach":")") + variant + R"("})");
    auto engine = launch(k);
    ASSERT_FALSE(engine) << variant;
    EXPECT_EQ(engine.error(), "Kernel handshake failed; saved state retained") << variant;
    EXPECT_FALSE(test::process_exists(static_cast<pid_t>(k.status().at("pid").as_int64())));
  }
  // A child that was killed but not waited for would remain as a zombie, so zero shows that each
  // refused engine was also reaped.
  EXPECT_EQ(test::defunct_children(), 0);
}

TEST(KernelLaunch, SilentEngineFailsAfterTheWaitAndIsStopped) {
  KernelFolder k;
  k.control(R"({"attach":"silent"})");
  auto engine = launch(k);
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error(), "Kernel response unavailable; command was not retried");
  EXPECT_FALSE(test::process_exists(static_cast<pid_t>(k.status().at("pid").as_int64())));
  // The lock was released: the next launch owns the folder.
  k.control("{}");
  // The temporary result is destroyed at the end of this statement, which stops the second engine
  // as well.
  EXPECT_TRUE(launch(k));
}

TEST(KernelLaunch, AnEngineIgnoringShutdownIsKilledAfterFourSeconds) {
  KernelFolder k;
  k.control(R"({"ignoreShutdown":true})");
  auto engine = launch(k);
  ASSERT_TRUE(engine) << engine.error();
  const pid_t pid = static_cast<pid_t>(k.status().at("pid").as_int64());
  const auto start = std::chrono::steady_clock::now();
  (*engine)->shutdown();
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound sits 100 ms under the four seconds to allow for timer slack; it proves that
  // the engine got its time to leave. The upper bound leaves room for a slow machine.
  EXPECT_GE(took, std::chrono::milliseconds(3900));
  EXPECT_LT(took, std::chrono::seconds(8));
  EXPECT_FALSE(test::process_exists(pid));
}

// Builds a full writer step by step: frame 0 is being written, frames 1 to 8 wait in the queue,
// and request 99 finds no place. Each step is confirmed before the next, since otherwise the count
// would depend on thread timing.
TEST(KernelLaunch, AnEngineThatStopsReadingFailsTheNextRequestAtOnce) {
  KernelFolder k;
  // The engine reads nothing until this test sends it SIGUSR2.
  k.control(R"({"noReadingMs":600000,"recordPayloads":true})");
  auto engine = launch(k);
  ASSERT_TRUE(engine) << engine.error();
  const Connection connection = (*engine)->connection();
  // Larger than the engine's input pipe, small enough for the engine to
  // answer every request well within its wait once it reads again.
  const std::string big(kEnginePipeBytes + (256 << 10), 'x');
  std::vector<std::future<std::expected<json::value, std::string>>> waiting;
  // A request blocks until its reply, so each runs on its own thread. The tag is copied because
  // the caller's variable changes, while connection and big are used by reference and must outlive
  // the threads; they are declared before the futures, whose destructors wait.
  const auto send_big = [&](int tag) {
    waiting.push_back(std::async(std::launch::async, [&, tag] {
      return connection.request(json::object{{"command", "Echo"}, {"tag", tag}, {"big", big}});
    }));
  };
  // The writer takes the first frame and blocks on the engine's full input
  // (seen through another opening of that pipe's read end)...
  const pid_t pid = static_cast<pid_t>(k.status().at("pid").as_int64());
  // Nothing is read through this descriptor; it only lets FIONREAD report how many bytes lie
  // unread in the pipe.
  const int input =
      ::open(("/proc/" + std::to_string(pid) + "/fd/0").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(input, 0);
  send_big(0);
  // Unread bytes mean that frame 0 has left the queue. Without this wait it could still be counted
  // there, and one of the next eight would be refused.
  EXPECT_TRUE(zendrik::test::eventually([&] {
    int unread = 0;
    return ::ioctl(input, FIONREAD, &unread) == 0 && unread > 0;
  }));
  ::close(input);
  // ... and 8 more fill the queue.
  for (int i = 1; i < 9; ++i) send_big(i);
  ASSERT_TRUE(zendrik::test::eventually(
      [&] { return connection.sender().queued() == kWriterQueueFrames; }));
  // The queue is full and the engine still reads nothing, so a quick answer can only come from the
  // host's own side.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(connection.request(json::object{{"command", "Echo"}, {"tag", 99}}).error(),
            "Kernel writer is unavailable or busy; command was not queued");
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            zendrik::test::scaled(std::chrono::seconds(2)))
      << "at once";
  ASSERT_EQ(::kill(pid, SIGUSR2), 0);  // the engine this test launched reads again
  // The engine does not know Echo, and its refusal is the proof wanted here: each of the nine
  // requests was delivered and answered.
  for (auto& w : waiting) EXPECT_EQ(w.get().error(), "Kernel: unsupported_command");
  engine->reset();
  // Every queued request reached the engine exactly once; the refused one
  // never did.
  std::ifstream recorded(k.folder / "payloads.jsonl");
  // A multiset keeps duplicates, so a frame sent twice would show as a repeated tag. The order of
  // arrival is not checked, because the threads race for the queue.
  std::multiset<std::int64_t> tags;
  for (std::string line; std::getline(recorded, line);) {
    const json::object payload = parse_json(line).value().as_object();
    // The record may hold other commands too, so only the Echo payloads are counted.
    if (payload.at("command").as_string() == "Echo") tags.insert(payload.at("tag").as_int64());
  }
  EXPECT_EQ(tags, (std::multiset<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(KernelLaunch, EngineRepliesThroughTheRealPipes) {
  // 64 characters is the longest code passed on. The case with one more c makes 65 and is reported
  // as command_failed, as is a code with a hyphen.
  const std::string k64(64, 'c');
  // The cases part into two kinds. A reply that is valid but lacks a result or a usable code fails
  // only its request, while text that is not JSON, or a numeric id, ends the connection.
  const struct {
    std::string reply;  // the stand-in's scripted reply to Events
    std::string expected;
  } cases[] = {
      {R"({"raw":"{\"id\":\"{id}\",\"ok\":true,\"result\":null}"})", "value null"},
      {R"({"raw":"{\"id\":\"{id}\",\"ok\":true}"})", "Kernel: command_failed"},
      {R"({"code":")" + k64 + R"("})", "Kernel: " + k64},
      {R"({"code":")" + k64 + R"(c"})", "Kernel: command_failed"},
      {R"({"code":"bad-code"})", "Kernel: command_failed"},
      {R"({"raw":"not json"})", "Kernel disconnected; saved state retained"},
      {R"({"raw":"{\"id\":5,\"ok\":true,\"result\":1}"})",
       "Kernel disconnected; saved state retained"},
  };
  for (const auto& c : cases) {
    KernelFolder k;
    // Besides the scripted reply, the engine sends two requests of its own. The first has a null
    // nativeId; the second has an object as nativeId and also a plain id, which must not be used
    // for the reply.
    k.control(
        R"({"recordPayloads":true,"nativeProbes":[{"nativeId":null,"method":"Tool","payload":{}},)"
        R"({"nativeId":{"n":1},"id":"x","method":"JobStart"}],"replies":{"Events":)" +
        c.reply + "}}");
    auto engine = launch(k);
    ASSERT_TRUE(engine) << engine.error();
    auto outcome = (*engine)->connection().request(json::object{{"command", "Events"}});
    // Value and error are folded into one string, so that one expected column serves both; the
    // "value " prefix keeps them apart.
    EXPECT_EQ(outcome ? "value " + to_sorted_json(*outcome) : outcome.error(), c.expected)
        << c.reply;
    // The native probes were answered, null and object ids unchanged.
    EXPECT_TRUE(zendrik::test::eventually([&] {
      std::ifstream counted(k.folder / "native-replies.jsonl");
      return std::count(std::istreambuf_iterator<char>(counted), {}, '\n') >= 2;
    }));
    engine->reset();
    std::ifstream replies(k.folder / "native-replies.jsonl");
    // A set, because the two replies may be written in either order.
    std::set<std::string> lines;
    for (std::string line; std::getline(replies, line);)
      lines.insert(to_sorted_json(parse_json(line).value()));
    EXPECT_EQ(
        lines,
        (std::set<std::string>{
            R"({"error":{"code":"native_invalid_request","noEffect":false},"nativeReply":null,"ok":false})",
            R"({"error":{"code":"native_tool_unavailable","noEffect":true},"nativeReply":{"n":1},"ok":false})"}))
        << c.reply;
  }
}

// Each case plants one link before the launch. The launch must refuse it, and the error tells
// which of the three checks (folder, lock file, lease file) stopped it.
TEST(KernelOwnership, LinksAreRefused) {
  const struct {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; they get both paths
    // as arguments.
    void (*arrange)(const fs::path& folder, const fs::path& elsewhere);
    const char* expected;
  } cases[] = {
      {"folder symlink",
       [](const fs::path& folder, const fs::path& elsewhere) {
         fs::create_directories(elsewhere);
         fs::create_directories(folder.parent_path());
         fs::create_directory_symlink(elsewhere, folder);
       },
       "Kernel private directory is invalid"},
      {"lock symlink",
       [](const fs::path& folder, const fs::path& elsewhere) {
         std::ofstream(elsewhere).put('x');
         fs::create_symlink(elsewhere, folder / "service.native-lock");
       },
       "Kernel ownership file is invalid"},
      {"lock hard link",
       [](const fs::path& folder, const fs::path& elsewhere) {
         std::ofstream(elsewhere).put('x');
         fs::create_hard_link(elsewhere, folder / "service.native-lock");
       },
       "Kernel ownership file is invalid"},
      {"lease symlink",
       [](const fs::path& folder, const fs::path& elsewhere) {
         std::ofstream(elsewhere) << "keep";
         fs::create_symlink(elsewhere, folder / "service.native-lease");
       },
       "Kernel ownership identity is invalid"},
      {"lease hard link",
       [](const fs::path& folder, const fs::path& elsewhere) {
         std::ofstream(elsewhere) << "keep";
         fs::create_hard_link(elsewhere, folder / "service.native-lease");
       },
       "Kernel ownership identity is invalid"},
  };
  for (const auto& c : cases) {
    KernelFolder k;
    const fs::path elsewhere = k.dir.path() / "elsewhere";
    // The symlink must take the folder's own place, so for that case the folder may not exist yet.
    if (std::string_view(c.name) != "folder symlink") fs::create_directories(k.folder);
    c.arrange(k.folder, elsewhere);
    auto engine = launch(k);
    ASSERT_FALSE(engine) << c.name;
    EXPECT_EQ(engine.error(), c.expected) << c.name;
    // Nothing was written through the link.
    if (fs::is_regular_file(elsewhere) && std::string_view(c.name).starts_with("lease")) {
      // The lease cases put "keep" into the target, which is 4 bytes; a lease written or truncated
      // through the link would change the size.
      EXPECT_EQ(fs::file_size(elsewhere), 4u) << c.name;
    }
  }
  EXPECT_EQ(test::defunct_children(), 0);
}

TEST(KernelOwnership, AnotherHolderMakesTheLaunchBusyAndAStaleLeaseIsRewritten) {
  KernelFolder k;
  fs::create_directories(k.folder);
  // A lease left by an earlier owner. The file alone must not block a launch, because ownership
  // rests on the lock.
  std::ofstream(k.folder / "service.native-lease") << R"({"nonce":"old","pid":1})";
  {
    // An flock belongs to the open file, not to the process, so this second opening conflicts with
    // the launch even though both are in one process. The end of the block closes it and frees the
    // lock.
    platform::UniqueFd other(
        ::open((k.folder / "service.native-lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
    auto busy = launch(k);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), "Kernel: owner_busy");
    // The refused launch has left the lease as it was, so the lock has to be won before the lease
    // is written.
    EXPECT_EQ(k.lease(), R"({"nonce":"old","pid":1})");
  }
  auto engine = launch(k);
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_EQ(k.lease(), R"({"nonce":")" + (*engine)->nonce() + R"(","pid":)" +
                           std::to_string(::getpid()) + "}");
}

}  // namespace
}  // namespace zendrik::agent_kernel

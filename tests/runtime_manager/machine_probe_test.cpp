// The machine probe with fake nvidia-smi programs first on PATH, and on the
// machine the tests run on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "platform/process.h"
#include "runtime_app.h"
#include "runtime_manager/machine_memory.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_time.h"

namespace zendrik::runtime_manager {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fixture machine (meminfo and one AMD card) and a PATH whose first folder
// holds the given nvidia-smi script.
class MachineProbeTest : public ::testing::Test {
 protected:
  test::TempDir root_, bin_;
  // Empty until a test installs a fake tool, since the override needs the script's folder and the
  // PATH of that moment.
  std::optional<test::ScopedEnv> path_;

  void SetUp() override {
    root_.write("proc/meminfo", "MemTotal: 1024 kB\n");
    // The card has no VRAM file, so a fallback to DRM is recognisable as "AMD Radeon" without a
    // memory size.
    root_.write("sys/class/drm/card0/device/vendor", "0x1002\n");
  }
  void fake_nvidia_smi(const std::string& script) {
    const auto file = bin_.write("nvidia-smi", "#!/bin/sh\n" + script + "\n");
    ::chmod(file.c_str(), 0755);
    const char* old = std::getenv("PATH");
    // The old folders stay behind bin_ because the scripts themselves need programs such as sleep.
    // The new value is built before emplace destroys the previous override, so a second fake in
    // one test merely repeats bin_ in front.
    path_.emplace("PATH", bin_.path().string() + ":" + (old ? old : "/usr/bin:/bin"));
  }
  // Runs the whole probe with the real time limit; a failed probe is recorded as a test failure
  // and then reads as no GPU.
  std::optional<MachineGpu> gpu() {
    auto m = machine_memory({root_.path(), kNvidiaSmiTimeout});
    EXPECT_TRUE(m) << m.error();
    return m ? m->gpu : std::nullopt;
  }
};

// The script exits with 9 unless it gets exactly these first two arguments, so a changed query
// would surface here as the AMD card.
TEST_F(MachineProbeTest, NvidiaSmiAnswerWinsOverDrm) {
  fake_nvidia_smi(
      "[ \"$1\" = --query-gpu=name,memory.total ] && [ \"$2\" = --format=csv,noheader,nounits ] || "
      "exit 9\n"
      "printf 'NVIDIA GeForce RTX 3060, 12288\\nSecond, 1\\n'");
  EXPECT_EQ(gpu(), (MachineGpu{"NVIDIA GeForce RTX 3060", "nvidia", 12884901888ull}));
}

// Four ways to fail: good output with a non-zero exit, a name with the byte 0xFF that is not valid
// UTF-8, success without output, and death by a signal.
TEST_F(MachineProbeTest, AFailingToolFallsBackToDrm) {
  const MachineGpu amd{"AMD Radeon", "amd", std::nullopt};
  for (const char* script :
       {"echo 'NVIDIA X, 1'; exit 1", "printf 'NVIDIA \\377, 1\\n'", "true", "kill -KILL $$"}) {
    SCOPED_TRACE(script);
    fake_nvidia_smi(script);
    EXPECT_EQ(gpu(), amd);
  }
}

TEST_F(MachineProbeTest, AHangingToolIsCutAtFiveSeconds) {
  const auto pid_file = bin_.path() / "pid";
  // The script records its own pid and that of its background child, then waits, so both are still
  // running when the limit strikes.
  fake_nvidia_smi("sleep 60 &\necho $$ $! > '" + pid_file.string() + "'\nwait");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(gpu(), (MachineGpu{"AMD Radeon", "amd", std::nullopt}));
  const auto took = std::chrono::steady_clock::now() - started;
  // The lower bound shows the tool got nearly its full five seconds; the upper one, that nobody
  // waited for the 60 second sleep.
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 9s);
  // The tool and the child it started are gone with their process group
  // (the orphaned child may stay a zombie until its new parent reaps it).
  std::ifstream in(pid_file);
  pid_t tool = 0, child = 0;
  in >> tool >> child;
  // A failed read leaves 0, and kill with pid 0 addresses the test's own process group, so the
  // check below would test the wrong thing.
  ASSERT_GT(tool, 1);
  ASSERT_GT(child, 1);
  // Signal 0 only asks whether the process exists. A zombie still exists, so failure here means it
  // was also waited for.
  EXPECT_NE(::kill(tool, 0), 0) << "the tool was reaped";
  EXPECT_TRUE(test::eventually([&] {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The state letter stands two characters after the last closing parenthesis; searching from
    // the end copes with a command name that contains one. An absent stat file leaves the text
    // empty, which counts as gone.
    const auto close = text.rfind(')');
    return !(close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z');
  })) << "the tool's child was killed with its group";
}

std::string read_os_release() {
  std::ifstream in("/etc/os-release");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(MachineMemoryHere, AnswersForThisMachine) {
  test::RuntimeApp app;
  auto answer = app.call("machine_memory", "{}");
  ASSERT_TRUE(answer.ok) << answer.value;
  const auto& m = answer.value.as_object();
  EXPECT_EQ(m.begin()->key(), "totalBytes");
  EXPECT_GT(m.at("totalBytes").to_number<std::uint64_t>(), 0u);
  EXPECT_LE(m.at("availableBytes").to_number<std::uint64_t>(),
            m.at("totalBytes").to_number<std::uint64_t>());
  EXPECT_EQ(m.at("platform"), "linux");
  EXPECT_EQ(m.at("unified"), false);

  auto online = platform::output(platform::Command("getconf").arg("_NPROCESSORS_ONLN"));
  ASSERT_TRUE(online);
  EXPECT_EQ(m.at("cpuCount"), std::stoll(online->stdout_text));

  const std::string release = read_os_release();
  // The checks above hold on any Linux host; only the two below need a known release. The closing
  // quote after the name keeps a PRETTY_NAME line that goes on with the version from matching.
  if (release.find("NAME=\"Debian GNU/Linux\"") == std::string::npos ||
      release.find("VERSION_ID=\"12\"") == std::string::npos)
    GTEST_SKIP() << "not Debian 12";
  EXPECT_EQ(m.at("osName"), "Debian GNU/Linux");
  EXPECT_EQ(m.at("osVersion"), "12");
}

}  // namespace
}  // namespace zendrik::runtime_manager

// The release install in a temporary HOME holding the runtime stand-in's cpu
// build, against the release host stand-in.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/json/object.hpp>

#include "lib/json.h"
#include "runtime_manager/install_state.h"
#include "runtime_manager/release_fixture.h"
#include "runtime_manager/release_install.h"
#include "runtime_manager/runtime_hashes.h"
#include "runtime_manager/stand_in_fixture.h"
#include "test_paths.h"

namespace zendrik::runtime_manager {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

std::string read(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string upper_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

void replace(std::string& text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

class NoEvents final : public EventSink {
 public:
  void emit(std::string_view, const json::value&) override {}
};

class ReleaseInstall : public ::testing::Test {
 protected:
  ReleaseInstall() { release_ = test::publish_stand_in_release(server_, "2.0.0"); }

  // An update answer for one variant's files of the published release.
  json::object check(std::string_view variant) const {
    const auto& build = variant == "cpu" ? release_.cpu : release_.vulkan;
    return {{"channel", "stable"},
            {"runtimeVersion", "2.0.0"},
            {"variant", variant},
            {"url", server_.url("/files/kavorent-runtime-" + std::string(variant))},
            {"sha256", build.runtime},
            {"workerUrl", server_.url("/files/kavorent-worker-" + std::string(variant))},
            {"workerSha256", build.worker}};
  }
  RuntimeOptions at(std::string base) const {
    RuntimeOptions options;
    options.base_url = std::move(base);
    return options;
  }
  // Options whose runtime port is free: the stop succeeds at once.
  RuntimeOptions vacant() const { return at(test::refused_base()); }

  std::expected<void, std::string> install(const json::object& check_value,
                                           const RuntimeOptions& options,
                                           std::optional<json::value> note = std::nullopt) {
    return install_runtime_release(events_, state_, options, check_value, note);
  }
  std::string hash(const fs::path& path) const { return sha256_file(path).value_or("<none>"); }
  json::value install_state() {
    return *state_.install.with([](auto& value) { return value.value_or(nullptr); });
  }

  test::StandInHome home_{"cpu"};
  test::ReleaseServer server_;
  test::StandInRelease release_;
  RuntimeState state_;
  NoEvents events_;
};

TEST_F(ReleaseInstall, RefusesBeforeAnyDownload) {
  const std::string pair_rule =
      "не содержит kavorent-worker, а установленный runtime работает с ним в паре. Обновление "
      "не установлено.";
  json::object no_worker = check("vulkan");
  no_worker.erase("workerUrl");
  json::object no_worker_no_version = no_worker;
  no_worker_no_version.erase("runtimeVersion");
  json::object no_url = check("vulkan");
  no_url["url"] = 5;
  json::object no_sha = check("vulkan");
  no_sha.erase("sha256");
  json::object empty_sha = check("vulkan");
  empty_sha["sha256"] = "";
  json::object short_worker_sha = check("vulkan");
  short_worker_sha["workerSha256"] = release_.vulkan.worker.substr(1);
  struct Case {
    std::string name;
    json::object check;
    std::string error;
  } cases[] = {
      {"no url", no_url, "Runtime artifact URL is missing"},
      {"pair rule", no_worker, "Релиз 2.0.0 " + pair_rule},
      {"pair rule without version", no_worker_no_version, "Релиз ? " + pair_rule},
      {"no sha256", no_sha,
       "Релиз 2.0.0 не содержит контрольной суммы SHA-256 для kavorent-runtime. Обновление не "
       "установлено."},
      {"empty sha256", empty_sha,
       "Релиз 2.0.0 не содержит контрольной суммы SHA-256 для kavorent-runtime. Обновление не "
       "установлено."},
      {"short worker sha256", short_worker_sha,
       "Релиз 2.0.0 не содержит контрольной суммы SHA-256 для kavorent-worker. Обновление не "
       "установлено."},
  };
  const std::string before = hash(home_.runtime_binary());
  for (const auto& c : cases) {
    auto result = install(c.check, vacant());
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
  // No file of the release was asked for. (Only the release's files are
  // named to the install; another test's probe of a port it found free may
  // land on this server's port, so other paths say nothing about us.)
  for (const auto& path : server_.paths()) EXPECT_FALSE(path.starts_with("/files/")) << path;
  EXPECT_TRUE(install_state().is_null());
  EXPECT_EQ(hash(home_.runtime_binary()), before);
  EXPECT_FALSE(fs::exists(home_.bin_dir() / "kavorent-runtime.download"));
}

TEST_F(ReleaseInstall, WorkerMismatchNeverStopsTheRuntime) {
  test::StandInRuntime runtime(home_);
  json::object bad_worker = check("vulkan");
  bad_worker["workerSha256"] = std::string(64, '0');
  auto result = install(bad_worker, at(runtime.base_url()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Runtime checksum mismatch: " + release_.vulkan.worker);

  EXPECT_TRUE(runtime.system().has_value()) << "the runtime was stopped";
  EXPECT_EQ(hash(home_.runtime_binary()), release_.cpu.runtime);
  EXPECT_EQ(hash(home_.worker_binary()), release_.cpu.worker);
  EXPECT_EQ(hash(home_.bin_dir() / "kavorent-runtime.download"), release_.vulkan.runtime);
  EXPECT_FALSE(fs::exists(home_.bin_dir() / "kavorent-worker.download"));
  EXPECT_FALSE(fs::exists(home_.bin_dir() / "runtime-version.download"));
  EXPECT_EQ(install_state().at("detail"), "скачиваю runtime");
}

TEST_F(ReleaseInstall, ARuntimeThatCannotBeStoppedLeavesTheRecordDownload) {
  std::ofstream(home_.bin_dir() / "runtime-version.json") << "old record";
  (void)state_.error.with([](std::string& text) { text = "earlier"; });
  auto result = install(check("vulkan"), at("http://runtime.example:8100"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Runtime не остановился. Обновление не установлено.");
  EXPECT_TRUE(fs::exists(home_.bin_dir() / "runtime-version.download"));
  EXPECT_EQ(read(home_.bin_dir() / "runtime-version.json"), "old record");
  EXPECT_EQ(hash(home_.runtime_binary()), release_.cpu.runtime);
  EXPECT_EQ(*state_.error.with([](std::string& text) { return text; }), "earlier");
}

TEST_F(ReleaseInstall, GoldenRecordsWithAndWithoutAutoFallback) {
  struct Case {
    std::string golden;
    json::object check;
    std::optional<json::value> note;
    std::string sha;
    std::string failed;
  };
  json::object fallback = check("cpu");
  fallback["channel"] = "Beta";
  fallback["sha256"] = upper_case(release_.cpu.runtime);  // kept in the manifest's case
  const std::string failed = release_.vulkan.runtime;
  Case cases[] = {
      {"record-release.json", check("vulkan"), std::nullopt, release_.vulkan.runtime, ""},
      {"record-fallback.json", fallback,
       json::object{{"reason", "native_startup_failed"},
                    {"fromVariant", "vulkan"},
                    {"failedSha256", failed}},
       upper_case(release_.cpu.runtime), failed},
  };
  for (const auto& c : cases) {
    const auto before = std::chrono::system_clock::now();
    auto result = install(c.check, vacant(), c.note);
    ASSERT_TRUE(result) << c.golden << ": " << result.error();
    const std::string text = read(home_.bin_dir() / "runtime-version.json");

    std::string expected = read(test::source_dir() / "tests/runtime_manager/golden" / c.golden);
    const auto at = text.find("\"installedAtUnixSeconds\": ") + 26;
    const std::string seconds = text.substr(at, text.find(',', at) - at);
    EXPECT_GE(std::stoll(seconds),
              std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());
    replace(expected, "@SECONDS@", seconds);
    replace(expected, "@SHA256@", c.sha);
    if (!c.failed.empty()) replace(expected, "@FAILED@", c.failed);
    EXPECT_EQ(text, expected);
    EXPECT_TRUE(install_state().is_null());
  }
  // The second install kept the first's files.
  EXPECT_EQ(hash(home_.runtime_binary()), release_.cpu.runtime);
  EXPECT_EQ(hash(home_.bin_dir() / "kavorent-runtime.prev"), release_.vulkan.runtime);
  EXPECT_EQ(hash(home_.bin_dir() / "kavorent-worker.prev"), release_.vulkan.worker);
}

}  // namespace
}  // namespace zendrik::runtime_manager

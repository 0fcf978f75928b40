// The runtime doctor against the stand-ins: the kavorent-doctor stand-in in a
// local build folder (or fetched from the release host stand-in) checking
// the installed runtime stand-in, its faults, its limits and the exit
// routine's stop of a running check.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <set>

#include <gtest/gtest.h>

#include "group_watch.h"
#include "lib/json.h"
#include "platform/child_command.h"
#include "release_fixture.h"
#include "runtime_app.h"
#include "runtime_manager/control_commands.h"
#include "runtime_manager/doctor.h"
#include "runtime_manager/doctor_reports.h"
#include "runtime_manager/runtime_hashes.h"
#include "runtime_manager/runtime_state.h"
#include "runtime_manager/start_failure.h"
#include "stand_in_fixture.h"
#include "support/scoped_env.h"
#include "support/test_time.h"

namespace zendrik::runtime_manager {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

std::set<std::string> entries_of(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    names.insert(entry.path().filename().native());
  }
  return names;
}

class Doctor : public ::testing::Test {
 protected:
  Doctor() : home_("cpu"), cache_env_("XDG_CACHE_HOME", (home_.home() / "cache").native()) {
    fs::create_directories(local_);
    fs::copy_file(test::doctor_stand_in_program(), local_ / "kavorent-doctor");
  }

  void doctor_modes(const std::vector<std::string>& lines) const {
    std::ofstream out(home_.data_root() / "doctor.mode", std::ios::trunc);
    for (const auto& line : lines) out << line << "\n";
  }
  fs::path reports() const {
    return home_.home() / "cache/com.zendrik.desktop/runtime-diagnostics";
  }
  std::string payload(std::string extra = {}) const {
    return R"({"localBuildDir":)" + to_json_string(local_.native()) + R"(,"manifestBaseUrl":)" +
           to_json_string(test::refused_base()) + extra + "}";
  }
  Answer diagnose(std::string args_tail = {}, std::string payload_text = {}) {
    return app_.call(
        "runtime_manager_diagnose",
        R"({"payload":)" + (payload_text.empty() ? payload() : payload_text) + args_tail + "}");
  }

  test::StandInHome home_;
  test::ScopedEnv cache_env_;
  fs::path local_ = home_.home() / "local-build";
  test::RuntimeApp app_;
};

TEST_F(Doctor, RuntimeCheckPassesAndKeepsOnlyMarkerAndArchive) {
  auto answer = diagnose();
  ASSERT_TRUE(answer.ok) << answer.value;
  const std::string id(answer.value.at("id").as_string());
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  const json::value& report = answer.value.at("report");
  const fs::path folder = reports() / id;
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(entries_of(folder),
            (std::set<std::string>{".doctor-owned", "runtime-diagnostics.zip"}));
  auto tested = platform::output(platform::command("python3").args(
      {"-m", "zipfile", "-t", (folder / "runtime-diagnostics.zip").native()}));
  ASSERT_TRUE(tested);
  EXPECT_EQ(tested->status.code, 0) << tested->stderr_text;

  json::array argv{(local_ / "kavorent-doctor").native(),
                   "--runtime",
                   home_.runtime_binary().native(),
                   "--worker",
                   home_.worker_binary().native(),
                   "--timeout",
                   "10s",
                   "--output",
                   (folder / "runtime-diagnostics.zip").native()};
  EXPECT_EQ(report.at("argv"), argv);
  EXPECT_EQ(to_json(report.at("checks")),
            R"([{"name":"host_start","status":"pass"},{"name":"host_http","status":"pass"},)"
            R"({"name":"worker_start","status":"pass"}])");
  EXPECT_FALSE(RUNTIME_INSTALL_BUSY.load());

  // The seeded model of the runtime's registry, checked with a projector-less
  // performance run on the CPU.
  auto model = diagnose(R"(,"modelId":"stand-in-echo-1b","cpuOnly":true,"performance":true)");
  ASSERT_TRUE(model.ok) << model.value;
  const json::value& model_report = model.value.at("report");
  std::vector<std::string> names;
  for (const auto& check : model_report.at("checks").as_array()) {
    names.emplace_back(check.at("name").as_string());
    EXPECT_EQ(check.at("status"), "pass") << to_json(check);
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"host_start", "host_http", "worker_start", "model_load",
                                      "text_generation", "text_stream", "token_performance"}));
  std::vector<std::string> tail;
  const json::array& args = model_report.at("argv").as_array();
  for (std::size_t i = 6; i < args.size(); ++i) tail.emplace_back(args[i].as_string());
  const std::string model_id(model.value.at("id").as_string());
  EXPECT_EQ(tail,
            (std::vector<std::string>{
                "180s", "--output", (reports() / model_id / "runtime-diagnostics.zip").native(),
                "--model", (home_.models_dir() / "stand-in-echo-1b.Q4_K_M.gguf").native(),
                "--gpu-layers", "0", "--model-sha256", "--performance", "--context-size", "16384",
                "--batch-size", "512"}));
  // Only the last successful report is kept.
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(Doctor, LocalBuildFolderRules) {
  // Blanks only: ignored, so the update check (refused here) answers.
  auto blank = diagnose({}, R"({"localBuildDir":"   ","manifestBaseUrl":)" +
                                to_json_string(test::refused_base()) + "}");
  ASSERT_FALSE(blank.ok);
  EXPECT_NE(blank.value, json::value(kNoDoctorInRelease));
  EXPECT_TRUE(entries_of(reports()).empty());
  // A local doctor wins over the failing update check, trimmed.
  auto local =
      diagnose({}, R"({"localBuildDir":)" + to_json_string("  " + local_.native() + "\n") +
                       R"(,"manifestBaseUrl":)" + to_json_string(test::refused_base()) + "}");
  EXPECT_TRUE(local.ok) << local.value;
}

TEST_F(Doctor, EachFaultAnswersItsTextAndLeavesNoFolder) {
  doctor_modes({"report:pass"});
  ASSERT_TRUE(diagnose().ok);  // a kept report does not count below
  const auto kept = entries_of(reports());
  struct Row {
    std::vector<std::string> modes;
    std::string expected;  // a prefix of the error text
  } rows[] = {
      {{"report:pass", "no-report"}, std::string(kNoReport)},
      {{"report:pass", "schema:2"}, std::string(kReportIncompatible)},
      {{"report:pass", "empty-checks"}, std::string(kReportIncompatible)},
      {{"report:pass", "mismatch"}, std::string(kReportMismatch)},
      {{"report:pass", "report-bytes:1048577"}, std::string(kReportTooLarge)},
      {{"report:pass", "exit:2"}, std::string(kReportIncompatible)},
      {{"report:pass", "signal"}, std::string(kReportIncompatible)},
      {{"report:pass", "no-archive"}, "No such file or directory"},
      {{"report:pass", "archive-bytes:2097153"}, std::string(kArchiveTooLarge)},
      {{"report:pass", "archive-not-zip"}, std::string(kArchiveDamaged)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.modes.back());
    doctor_modes(row.modes);
    auto answer = diagnose();
    ASSERT_FALSE(answer.ok);
    EXPECT_TRUE(std::string(answer.value.as_string()).starts_with(row.expected)) << answer.value;
    EXPECT_EQ(entries_of(reports()), kept);
  }
  // The largest report and archive are accepted.
  for (const char* mode : {"report-bytes:1048576", "archive-bytes:2097152"}) {
    doctor_modes({"report:pass", mode});
    auto answer = diagnose();
    EXPECT_TRUE(answer.ok) << mode << " " << answer.value;
  }
  // A successful model check that skipped the model checks.
  doctor_modes({"report:pass", "no-model-checks"});
  home_.models_dir();
  fs::create_directories(home_.models_dir());
  std::ofstream(home_.models_dir() / "registry.json")
      << R"({"models":[{"id":"m","status":"ready","filename":"m.gguf"}]})";
  auto model = diagnose(R"(,"modelId":"m")");
  ASSERT_FALSE(model.ok);
  EXPECT_EQ(model.value, json::value(kModelNotChecked));
}

TEST_F(Doctor, VulkanFailureIsReportedAsAFailedStart) {
  test::StandInHome vulkan("vulkan");
  test::ScopedEnv cache("XDG_CACHE_HOME", (vulkan.home() / "cache").native());
  vulkan.write_modes({"vulkan-fail"});
  auto answer = diagnose();
  ASSERT_TRUE(answer.ok) << answer.value;
  const json::value& report = answer.value.at("report");
  EXPECT_EQ(report.at("checks").at(0).at("name"), "host_start");
  EXPECT_EQ(report.at("checks").at(0).at("status"), "fail");
  EXPECT_EQ(report.at("checks").at(0).at("code"), "host_exited");
  EXPECT_TRUE(vulkan_failure(report)) << to_json(report);

  // The component's own failed worker start names the Vulkan code.
  std::ofstream(vulkan.data_root() / "doctor.mode") << "report:vulkan-fail\n";
  auto canned = diagnose();
  ASSERT_TRUE(canned.ok) << canned.value;
  EXPECT_EQ(canned.value.at("report").at("checks").at(2).at("code"), "worker_native_init_failed");
  EXPECT_TRUE(vulkan_failure(canned.value.at("report")));
}

TEST_F(Doctor, BusyFlagsRefuseASecondCheck) {
  {
    auto held = InstallBusyGuard::take();
    ASSERT_TRUE(held);
    auto answer = diagnose();
    EXPECT_EQ(answer.value, json::value(kDiagnoseInstallBusy));
  }
  auto& state = *app_.states().get<DiagnosticsState>();
  {
    auto held = DiagnosticsBusyGuard::take(state);
    auto answer = diagnose();
    EXPECT_EQ(answer.value, json::value(kDiagnosticsBusy));
  }
  EXPECT_FALSE(RUNTIME_INSTALL_BUSY.load());
  EXPECT_FALSE(state.busy.load());
  // A model check against a runtime that is generating is refused.
  doctor_modes({"report:pass"});
  home_.write_modes({"busy"});
  test::StandInRuntime runtime(home_);
  std::ofstream(home_.models_dir() / "registry.json")
      << R"({"models":[{"id":"m","status":"ready","filename":"m.gguf"}]})";
  const std::string base = R"(,"baseUrl":)" + to_json_string(runtime.base_url());
  auto refused = diagnose(R"(,"modelId":"m")", payload(base));
  EXPECT_EQ(refused.value, json::value(kModelCheckWhileBusy));
  runtime.stop();
  auto allowed = diagnose(R"(,"modelId":"m")", payload(base));
  EXPECT_TRUE(allowed.ok) << allowed.value;
}

TEST_F(Doctor, ModelCheckArgumentsFollowTheRequest) {
  doctor_modes({"report:pass"});
  fs::create_directories(home_.models_dir());
  std::ofstream(home_.models_dir() / "registry.json")
      << R"({"models":[{"id":"m","status":"ready","filename":"m.gguf"},)"
         R"({"id":"v","status":"ready","filename":"v.gguf","mmproj_filename":"p.gguf"}]})";
  struct Row {
    std::string args;      // after the payload
    std::string options;   // added to the payload
    std::string expected;  // the arguments after --model <path>, or the error
  } rows[] = {
      {R"(,"modelId":"m")", "", "--gpu-layers -1 --model-sha256"},
      {R"(,"modelId":"m","cpuOnly":true)", "", "--gpu-layers 0 --model-sha256"},
      {R"(,"modelId":"m","cpuOnly":false)", R"(,"compute":"cpu")", "--gpu-layers 0 --model-sha256"},
      {R"(,"modelId":"m")", R"(,"compute":"gpu")", "--gpu-layers -1 --model-sha256"},
      {R"(,"modelId":"v")", "",
       "--gpu-layers -1 --model-sha256 --mmproj " + (home_.models_dir() / "p.gguf").native()},
      {R"(,"modelId":"m","performance":true)", "",
       "--gpu-layers -1 --model-sha256 --performance --context-size 16384 --batch-size 512"},
      {R"(,"modelId":"m","performance":true,"contextSize":1024)", "",
       "--gpu-layers -1 --model-sha256 --performance --context-size 1024 --batch-size 512"},
      {R"(,"modelId":"m","performance":true,"contextSize":32768)", "",
       "--gpu-layers -1 --model-sha256 --performance --context-size 32768 --batch-size 512"},
      {R"(,"modelId":"m","performance":true,"contextSize":1023)", "",
       std::string(kContextOutOfRange)},
      {R"(,"modelId":"m","performance":true,"contextSize":32769)", "",
       std::string(kContextOutOfRange)},
      {R"(,"modelId":"m","performance":false,"contextSize":5)", "",
       "--gpu-layers -1 --model-sha256"},
      {R"(,"modelId":"gone")", "", std::string(kModelUnavailable)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args + row.options);
    auto answer = diagnose(row.args, payload(row.options));
    std::string got;
    if (answer.ok) {
      const json::array& argv = answer.value.at("report").at("argv").as_array();
      std::size_t i = 0;
      while (i < argv.size() && argv[i] != "--model") ++i;
      ASSERT_LT(i + 1, argv.size());
      const bool vision = row.args.find("\"v\"") != std::string::npos;
      EXPECT_EQ(argv[i + 1],
                json::value((home_.models_dir() / (vision ? "v.gguf" : "m.gguf")).native()));
      for (i += 2; i < argv.size(); ++i)
        got += (got.empty() ? "" : " ") + std::string(argv[i].as_string());
    } else {
      got = answer.value.as_string();
    }
    EXPECT_EQ(got, row.expected);
  }
}

pid_t running_pid(DiagnosticsState& state) {
  pid_t pid = 0;
  test::eventually([&] {
    auto slot = state.running.lock();
    if (slot && **slot) pid = (**slot)->pid();
    return pid > 0;
  });
  return pid;
}

TEST_F(Doctor, HangingComponentIsStoppedWithItsGroup) {
  doctor_modes({"hang"});
  auto& state = *app_.states().get<DiagnosticsState>();
  const fs::path component = local_ / "kavorent-doctor";
  DoctorLimits limits;
  limits.runtime_check = std::chrono::seconds(1);
  auto run = std::async(std::launch::async, [&] {
    return run_doctor_with_model(state, component, home_.runtime_binary(), home_.worker_binary(),
                                 reports() / "a", std::nullopt, limits);
  });
  const pid_t group = running_pid(state);
  ASSERT_GT(group, 0);
  auto answer = run.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kRuntimeCheckTooLong);
  // SIGKILL has been sent to the whole group; its delivery is the kernel's.
  EXPECT_TRUE(test::wait_group_gone(group, std::chrono::seconds(5)));

  // During the exit routine: the group is gone when the routine returns.
  auto long_run = std::async(std::launch::async, [&] {
    return run_doctor_with_model(state, component, home_.runtime_binary(), home_.worker_binary(),
                                 reports() / "b", std::nullopt, DoctorLimits{});
  });
  const pid_t second = running_pid(state);
  ASSERT_GT(second, 0);
  ASSERT_TRUE(test::eventually([&] { return test::live_group_members(second).size() >= 2; }));
  runtime_exit_step(app_);
  EXPECT_TRUE(test::wait_group_gone(second, std::chrono::seconds(5)));
  auto stopped = long_run.get();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), kCheckStoppedAtExit);
}

}  // namespace
}  // namespace zendrik::runtime_manager

namespace zendrik::runtime_manager {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// The component fetched from the release host stand-in.
class DoctorFetch : public ::testing::Test {
 protected:
  DoctorFetch() : cache_env_("XDG_CACHE_HOME", (home_.home() / "cache").native()) {}

  Answer diagnose() {
    return app_.call("runtime_manager_diagnose",
                     R"({"payload":{"manifestBaseUrl":)" + to_json_string(server_.base()) + "}}");
  }
  fs::path cache() const { return home_.data_root() / "diagnostics-component"; }
  std::size_t downloads() const {
    std::size_t count = 0;
    for (const auto& path : server_.paths()) count += path == "/files/kavorent-doctor";
    return count;
  }
  std::size_t manifests() const {
    std::size_t count = 0;
    for (const auto& path : server_.paths()) count += path == "/stable.json";
    return count;
  }
  std::string receipt() const {
    std::ifstream in(cache() / "receipt.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void write_receipt(const std::string& text) const {
    std::ofstream(cache() / "receipt.json", std::ios::trunc) << text;
  }
  std::string runtime_hash() const { return sha256_file(home_.runtime_binary()).value(); }

  test::StandInHome home_;
  test::ScopedEnv cache_env_;
  test::ReleaseServer server_;
  test::RuntimeApp app_;
};

TEST_F(DoctorFetch, DownloadsOncePerComponentAndFollowsTheRuntimeBuild) {
  const auto release = test::publish_stand_in_release(server_, "2.0.0");
  home_.write_modes({});
  std::ofstream(home_.data_root() / "doctor.mode") << "report:pass\n";
  auto first = diagnose();
  ASSERT_TRUE(first.ok) << first.value;
  EXPECT_EQ(downloads(), 1u);
  bool announced = false;
  for (const auto& event : app_.emitted("runtime-install-progress")) {
    const json::value* what = event.as_object().if_contains("what");
    announced = announced || (what != nullptr && *what == "doctor");
  }
  EXPECT_TRUE(announced);
  EXPECT_EQ(receipt(), R"({"sha256":")" + release.doctor + R"(","targetRuntimeSha256":")" +
                           runtime_hash() + R"("})");
  struct stat info {};
  ASSERT_EQ(::stat((cache() / release.doctor).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // The receipt finds it: nothing is asked of the release host.
  const std::size_t requests = server_.paths().size();
  ASSERT_TRUE(diagnose().ok);
  EXPECT_EQ(server_.paths().size(), requests);

  // Letter case: an upper-case component hash is accepted; a runtime hash
  // that differs in case is not.
  std::string upper = release.doctor;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // (the component folder is named in the update check's letter case)
  fs::rename(cache() / release.doctor, cache() / upper);
  write_receipt(R"({"sha256":")" + upper + R"(","targetRuntimeSha256":")" + runtime_hash() + "\"}");
  ASSERT_TRUE(diagnose().ok);
  EXPECT_EQ(server_.paths().size(), requests);
  fs::rename(cache() / upper, cache() / release.doctor);
  std::string runtime_upper = runtime_hash();
  for (char& c : runtime_upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  write_receipt(R"({"sha256":")" + release.doctor + R"(","targetRuntimeSha256":")" + runtime_upper +
                "\"}");
  const std::size_t manifests_before = manifests();
  ASSERT_TRUE(diagnose().ok);
  EXPECT_EQ(manifests(), manifests_before + 1);
  EXPECT_EQ(downloads(), 1u);

  // A new runtime build: the manifest is asked again, the component on disk
  // is found by its hash, the receipt names the new build.
  fs::copy_file(test::stand_in_program("kavorent-runtime", "vulkan"), home_.runtime_binary(),
                fs::copy_options::overwrite_existing);
  ASSERT_TRUE(diagnose().ok);
  EXPECT_EQ(manifests(), manifests_before + 2);
  EXPECT_EQ(downloads(), 1u);
  EXPECT_EQ(receipt(), R"({"sha256":")" + release.doctor + R"(","targetRuntimeSha256":")" +
                           runtime_hash() + R"("})");
}

TEST_F(DoctorFetch, ReleaseFaultsLeaveComponentAndReceiptAlone) {
  std::ofstream(home_.data_root() / "doctor.mode") << "report:pass\n";
  test::publish_stand_in_release(server_, "2.0.0", "stable", test::DoctorArtifact::left_out);
  auto missing = diagnose();
  EXPECT_EQ(missing.value, json::value(kNoDoctorInRelease));
  EXPECT_FALSE(fs::exists(cache() / "receipt.json"));

  auto release = test::publish_stand_in_release(server_, "2.0.0");
  json::value manifest = release.manifest;
  for (auto& artifact : manifest.at("artifacts").as_array()) {
    if (artifact.as_object().contains("doctorSha256")) artifact.as_object()["doctorSha256"] = "abc";
  }
  server_.put("stable.json", to_sorted_json(manifest));
  EXPECT_EQ(diagnose().value, json::value(kNoDoctorChecksum));

  // A good fetch, then a corrupt download for another runtime build.
  server_.put("stable.json", to_sorted_json(release.manifest));
  ASSERT_TRUE(diagnose().ok);
  const std::string kept_receipt = receipt();
  const fs::path component = cache() / release.doctor / "kavorent-doctor";
  // A damaged component on disk stays as it is when its new download fails.
  fs::remove(component);
  std::ofstream(component) << "damaged";
  server_.put("files/kavorent-doctor", "not the component");
  fs::copy_file(test::stand_in_program("kavorent-runtime", "vulkan"), home_.runtime_binary(),
                fs::copy_options::overwrite_existing);
  auto corrupt = diagnose();
  ASSERT_FALSE(corrupt.ok);
  EXPECT_TRUE(std::string(corrupt.value.as_string()).starts_with("Runtime checksum mismatch"))
      << corrupt.value;
  EXPECT_EQ(receipt(), kept_receipt);
  std::ifstream damaged(component);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(damaged), {}), "damaged");
}

}  // namespace
}  // namespace zendrik::runtime_manager

namespace zendrik::runtime_manager {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

class DoctorSave : public Doctor {
 protected:
  // A passing check; gives its id.
  std::string check() {
    doctor_modes({"report:pass"});
    auto answer = diagnose();
    EXPECT_TRUE(answer.ok) << answer.value;
    return std::string(answer.value.at("id").as_string());
  }
  Answer save(const std::string& id) {
    return app_.call("runtime_manager_save_diagnostics", R"({"id":)" + to_json_string(id) + "}");
  }
  std::string bytes_of(const fs::path& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(DoctorSave, SavesAPrivateCopyOfTheLastArchive) {
  // No check yet in this run of the application.
  EXPECT_EQ(save("0123456789abcdef0123456789abcdef").value, json::value(kReportStale));
  const std::string earlier = check();
  const std::string id = check();
  EXPECT_EQ(save(earlier).value, json::value(kReportStale));
  const fs::path archive = reports() / id / "runtime-diagnostics.zip";
  const std::string original = bytes_of(archive);

  // Cancelled.
  auto cancelled = save(id);
  ASSERT_TRUE(cancelled.ok) << cancelled.value;
  EXPECT_EQ(cancelled.value, parse_json(R"({"saved":false})").value());
  ASSERT_EQ(app_.fake_dialogs().saves.size(), 1u);
  EXPECT_EQ(app_.fake_dialogs().saves[0].suggested_name, "kavorent-runtime-diagnostics.zip");
  EXPECT_EQ(app_.fake_dialogs().saves[0].filter_name, "ZIP");
  EXPECT_EQ(app_.fake_dialogs().saves[0].extension, "zip");

  // The archive itself: nothing is written.
  ::chmod(archive.c_str(), 0640);
  app_.fake_dialogs().answer = archive;
  EXPECT_EQ(save(id).value, parse_json(R"({"saved":true})").value());
  struct stat info {};
  ASSERT_EQ(::stat(archive.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  // A new file, a file that is there and a link at the name: each replaced by
  // a byte-equal copy with mode 0600 under umask 022; a link's target stays.
  const fs::path saved = home_.home() / "saved";
  fs::create_directories(saved);
  std::ofstream(saved / "existing.zip") << "old";
  std::ofstream(saved / "target") << "target";
  fs::create_symlink(saved / "target", saved / "link.zip");
  const mode_t old_mask = ::umask(022);
  for (const char* name : {"new.zip", "existing.zip", "link.zip"}) {
    app_.fake_dialogs().answer = saved / name;
    auto answer = save(id);
    ASSERT_TRUE(answer.ok) << name << " " << answer.value;
    EXPECT_EQ(answer.value, parse_json(R"({"saved":true})").value());
    ASSERT_EQ(::lstat((saved / name).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    EXPECT_EQ(bytes_of(saved / name), original) << name;
  }
  ::umask(old_mask);
  EXPECT_EQ(bytes_of(saved / "target"), "target");
  EXPECT_EQ(bytes_of(archive), original);

  // A folder that does not exist: the system's text.
  app_.fake_dialogs().answer = saved / "missing" / "x.zip";
  auto failed = save(id);
  ASSERT_FALSE(failed.ok);
  EXPECT_TRUE(std::string(failed.value.as_string()).ends_with("(os error 2)")) << failed.value;
}

TEST_F(DoctorSave, ACheckWaitsForNoSave) {
  const std::string id = check();
  auto& state = *app_.states().get<DiagnosticsState>();
  std::optional<std::expected<json::value, std::string>> during;
  app_.fake_dialogs().while_saving = [&] {
    during = diagnose_runtime_model(app_, RuntimeOptions{}, std::nullopt);
  };
  auto answer = save(id);
  ASSERT_TRUE(answer.ok) << answer.value;
  ASSERT_TRUE(during);
  ASSERT_FALSE(*during);
  EXPECT_EQ(during->error(), kDiagnosticsBusy);
  EXPECT_FALSE(state.busy.load());
  EXPECT_FALSE(RUNTIME_INSTALL_BUSY.load());
  // A save while a check holds the flag is refused the same way.
  auto held = DiagnosticsBusyGuard::take(state);
  EXPECT_EQ(save(id).value, json::value(kDiagnosticsBusy));
}

}  // namespace
}  // namespace zendrik::runtime_manager

// The runtime doctor against the stand-ins: the kavorent-doctor stand-in in a
// local build folder checking the installed runtime stand-in, its faults, the
// arguments it gets, its limits and the exit routine's stop of a running check.
#include "doctor_fixture.h"

namespace zendrik::runtime_manager::doctor_test {
namespace {

// The first check has no model and the second has one. Both are compared with the exact arguments
// and check names, and the second success must remove the first one's folder.
TEST_F(Doctor, RuntimeCheckPassesAndKeepsOnlyMarkerAndArchive) {
  auto answer = diagnose();
  ASSERT_TRUE(answer.ok) << answer.value;
  const std::string id(answer.value.at("id").as_string());
  // The id doubles as the folder name under reports(). Length and alphabet are tested apart:
  // find_first_not_of gives npos only when all characters are lowercase hex digits.
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  const json::value& report = answer.value.at("report");
  const fs::path folder = reports() / id;
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions: the
  // owner alone may enter.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Comparing the whole set also catches leftovers, such as a raw report file not cleaned up after
  // it was read.
  EXPECT_EQ(entries_of(folder),
            (std::set<std::string>{".doctor-owned", "runtime-diagnostics.zip"}));
  // Python's zipfile reads the archive through and exits with 0 if it is intact, a judge
  // independent of the application's own archive check.
  auto tested = platform::output(platform::command("python3").args(
      {"-m", "zipfile", "-t", (folder / "runtime-diagnostics.zip").native()}));
  ASSERT_TRUE(tested);
  EXPECT_EQ(tested->status.code, 0) << tested->stderr_text;

  // Array comparison is by position, so the order of the arguments is fixed too. The timeout's
  // value sits at index 6, where the model check below starts its own comparison.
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
  // The check must give the install flag back when it ends, or later installs and checks would be
  // refused.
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
  // Indexes 0 to 5 are the program, the runtime and worker pairs and "--timeout". The tail
  // therefore opens with the timeout's value, 180s with a model against 10s without.
  for (std::size_t i = 6; i < args.size(); ++i) tail.emplace_back(args[i].as_string());
  const std::string model_id(model.value.at("id").as_string());
  // cpuOnly becomes 0 GPU layers, and since the request names no context size, the performance run
  // gets 16384.
  EXPECT_EQ(tail,
            (std::vector<std::string>{
                "180s", "--output", (reports() / model_id / "runtime-diagnostics.zip").native(),
                "--model", (home_.models_dir() / "stand-in-echo-1b.Q4_K_M.gguf").native(),
                "--gpu-layers", "0", "--model-sha256", "--performance", "--context-size", "16384",
                "--batch-size", "512"}));
  // Only the last successful report is kept.
  EXPECT_FALSE(fs::exists(folder));
}

// Two payloads with the same refused update address: the first fails because its folder is blank,
// the second passes because its folder holds a doctor. The difference shows that a usable local
// folder does not depend on the update check.
TEST_F(Doctor, LocalBuildFolderRules) {
  // Blanks only: ignored, so the update check (refused here) answers.
  auto blank = diagnose({}, R"({"localBuildDir":"   ","manifestBaseUrl":)" +
                                to_json_string(test::refused_base()) + "}");
  ASSERT_FALSE(blank.ok);
  EXPECT_NE(blank.value, json::value(kNoDoctorInRelease));
  // A check that fails before any doctor runs must not leave a report folder behind.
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
  // Taken after a success, so it holds that report's folder. Each failing row must leave this set
  // unchanged: its own folder is removed and the earlier report survives.
  const auto kept = entries_of(reports());
  // The two size rows lie one byte past the limit: 1048577 is 1024 * 1024 + 1 and 2097153 is 2 *
  // 1024 * 1024 + 1. The accepted sizes further down are the limits themselves.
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
    // The fault is the last mode of each row, after the passing report it spoils, so it names the
    // row in a failure message.
    SCOPED_TRACE(row.modes.back());
    doctor_modes(row.modes);
    auto answer = diagnose();
    ASSERT_FALSE(answer.ok);
    // Only the start is compared, because a system error text may go on after the words expected
    // here.
    EXPECT_TRUE(std::string(answer.value.as_string()).starts_with(row.expected)) << answer.value;
    EXPECT_EQ(entries_of(reports()), kept);
  }
  // The largest report and archive are accepted.
  for (const char* mode : {"report-bytes:1048576", "archive-bytes:2097152"}) {
    // From here on `kept` no longer describes the folder: each success replaces the report kept
    // before it.
    doctor_modes({"report:pass", mode});
    auto answer = diagnose();
    EXPECT_TRUE(answer.ok) << mode << " " << answer.value;
  }
  // A successful model check that skipped the model checks.
  doctor_modes({"report:pass", "no-model-checks"});
  home_.models_dir();
  fs::create_directories(home_.models_dir());
  // The temporary stream is closed at the end of this statement, so the registry is fully written
  // before the check reads it.
  std::ofstream(home_.models_dir() / "registry.json")
      << R"({"models":[{"id":"m","status":"ready","filename":"m.gguf"}]})";
  auto model = diagnose(R"(,"modelId":"m")");
  ASSERT_FALSE(model.ok);
  // The same passing report is accepted when no model is asked for. With a modelId, a report
  // without model checks must become an error, or the user would take the model for tested.
  EXPECT_EQ(model.value, json::value(kModelNotChecked));
}

// A failed start is a result, not an error: the command answers ok and the failure stands in the
// report's checks. vulkan_failure must recognise it in two shapes, a host that exited (check 0)
// and a worker that could not initialise (check 2).
TEST_F(Doctor, VulkanFailureIsReportedAsAFailedStart) {
  test::StandInHome vulkan("vulkan");
  test::ScopedEnv cache("XDG_CACHE_HOME", (vulkan.home() / "cache").native());
  // Modes go to this local home, not to the fixture's home_, so the expected failure appears only
  // if the check uses this one.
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
    // The guard holds the flag until the inner block closes. Without that scope the next check
    // would still meet the install refusal instead of its own.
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
  // Both refusals are over. One that had already taken a flag before meeting the other must have
  // given it back.
  EXPECT_FALSE(RUNTIME_INSTALL_BUSY.load());
  EXPECT_FALSE(state.busy.load());
  // A model check against a runtime that is generating is refused.
  doctor_modes({"report:pass"});
  home_.write_modes({"busy"});
  test::StandInRuntime runtime(home_);
  std::ofstream(home_.models_dir() / "registry.json")
      << R"({"models":[{"id":"m","status":"ready","filename":"m.gguf"}]})";
  // The fragment starts with a comma because it is added to the members already in the payload.
  const std::string base = R"(,"baseUrl":)" + to_json_string(runtime.base_url());
  auto refused = diagnose(R"(,"modelId":"m")", payload(base));
  EXPECT_EQ(refused.value, json::value(kModelCheckWhileBusy));
  // Only the runtime changes between the two requests, so the refusal came from its being busy. A
  // runtime that does not answer does not block a model check.
  runtime.stop();
  auto allowed = diagnose(R"(,"modelId":"m")", payload(base));
  EXPECT_TRUE(allowed.ok) << allowed.value;
}

// The rows fix these rules: cpuOnly or compute "cpu" gives 0 GPU layers, and cpuOnly false does
// not undo "cpu"; otherwise it is -1. A context size is valid from 1024 to 32768, both included,
// but is looked at only with performance on, so 5 passes when it is off.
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
      // Whole arguments are compared, so "--model-sha256" is not mistaken for "--model".
      std::size_t i = 0;
      while (i < argv.size() && argv[i] != "--model") ++i;
      ASSERT_LT(i + 1, argv.size());
      // The quotes belong to the search: only the row asking for model v contains "v" in quotes.
      const bool vision = row.args.find("\"v\"") != std::string::npos;
      EXPECT_EQ(argv[i + 1],
                json::value((home_.models_dir() / (vision ? "v.gguf" : "m.gguf")).native()));
      // Everything after the model's path is joined, so an unexpected extra argument fails the row
      // as well.
      for (i += 2; i < argv.size(); ++i)
        got += (got.empty() ? "" : " ") + std::string(argv[i].as_string());
    } else {
      got = answer.value.as_string();
    }
    EXPECT_EQ(got, row.expected);
  }
}

// Polls until a check has stored its child, and gives 0 if none appears in time. The lock lives
// only inside one poll, so the checking thread can get at the slot in between.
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
  // Short enough that the time limit ends the hanging component. The second run keeps the default
  // limits, so that the exit step ends it.
  limits.runtime_check = std::chrono::seconds(1);
  // A deferred task would start only at get(), and running_pid would wait for a child in vain. The
  // lambda refers to locals, which outlive the thread because a future from std::async waits for
  // it when destroyed.
  auto run = std::async(std::launch::async, [&] {
    return run_doctor_with_model(state, component, home_.runtime_binary(), home_.worker_binary(),
                                 reports() / "a", std::nullopt, limits);
  });
  // Read while the check still runs; the pid also serves as the group's id below.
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
  // Wait for a second process in the group, so that the stop is tested on more than the component
  // itself.
  ASSERT_TRUE(test::eventually([&] { return test::live_group_members(second).size() >= 2; }));
  runtime_exit_step(app_);
  EXPECT_TRUE(test::wait_group_gone(second, std::chrono::seconds(5)));
  auto stopped = long_run.get();
  ASSERT_FALSE(stopped);
  // The error must tell a stop at exit from a check that ran too long.
  EXPECT_EQ(stopped.error(), kCheckStoppedAtExit);
}

}  // namespace
}  // namespace zendrik::runtime_manager::doctor_test

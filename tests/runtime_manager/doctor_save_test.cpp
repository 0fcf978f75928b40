// Saving the last doctor report with a fake save dialog.
#include "doctor_fixture.h"

namespace zendrik::runtime_manager::doctor_test {
namespace {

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
}  // namespace zendrik::runtime_manager::doctor_test

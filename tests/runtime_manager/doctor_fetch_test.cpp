// The doctor's component fetched from the release host stand-in: one
// download per component, the receipt and its rules, the release's faults.
#include "doctor_fixture.h"

namespace zendrik::runtime_manager::doctor_test {
namespace {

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
}  // namespace zendrik::runtime_manager::doctor_test

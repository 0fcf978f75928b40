// The update check against two release host stand-ins standing in for the
// built-in manifest bases, with the runtime stand-in's cpu build installed
// in a temporary HOME.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/json/object.hpp>

#include "lib/json.h"
#include "runtime_manager/paths.h"
#include "runtime_manager/release_fixture.h"
#include "runtime_manager/stand_in_fixture.h"
#include "runtime_manager/update_check.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zendrik::runtime_manager {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// The cast to unsigned char is needed: toupper is undefined for a negative value other than EOF,
// which a plain char may hold.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Every file under a folder with its size and change time.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> snapshot(
    const fs::path& root) {
  // Ordered by path, so two snapshots compare equal whatever order the folder is walked in.
  std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Folders are recorded with size 0 but with their real time. A folder's time changes when an
    // entry is added or removed, so even a temporary file that is gone again leaves a trace.
    out[entry.path().string()] = {entry.is_regular_file() ? entry.file_size() : 0,
                                  entry.last_write_time()};
  }
  return out;
}

// Passing nullopt leaves an option as if the user had not set it, which the tests need to tell
// apart from a blank text.
RuntimeOptions options_with(std::optional<std::string> channel,
                            std::optional<std::string> manifest_base_url = std::nullopt,
                            std::optional<std::string> compute = std::nullopt) {
  RuntimeOptions options;
  options.channel = std::move(channel);
  options.manifest_base_url = std::move(manifest_base_url);
  options.compute = std::move(compute);
  return options;
}

RuntimeOptions computing(std::optional<std::string> compute) {
  return options_with(std::nullopt, std::nullopt, std::move(compute));
}

// Releases are published on the mirror alone. Unless a test scripts the primary, a check fails
// there first and goes on to the mirror, so the plain tests run through the fallback as well.
class UpdateCheck : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, so both servers have an address by the time
  // the settings take it. The slash added to the primary's address shows that the setting is
  // normalised.
  UpdateCheck()
      : primary_env_(std::string(kManifestUrlSetting), primary_.base() + "/"),
        mirror_env_(std::string(kManifestMirrorUrlSetting), mirror_.base()) {
    release_ = test::publish_stand_in_release(mirror_, "2.0.0");
    test::publish_stand_in_release(mirror_, "2.1.0-beta", "beta");
    // A plain text file: only its presence tells the check that Vulkan can be used.
    loader_ = loaders_dir_.write("libvulkan.so.1", "loader");
  }

  // The places to look for the loader are passed in, so a Vulkan driver on the machine can't
  // change the result. Without the loader a path that doesn't exist is given.
  std::expected<json::value, std::string> check(RuntimeOptions options, bool loader = false) {
    return check_update(options, {loader ? loader_ : loaders_dir_.path() / "missing.so"});
  }
  // For tests that expect success. A failed check is reported with its error, and the empty object
  // then makes the caller's at() throw, which fails the test.
  json::object answer(RuntimeOptions options, bool loader = false) {
    auto result = check(std::move(options), loader);
    EXPECT_TRUE(result) << result.error();
    return result ? result->as_object() : json::object();
  }
  // The record lies beside the installed binary, where the check looks for it.
  void write_record(std::string_view text) const {
    std::ofstream(home_.bin_dir() / "runtime-version.json", std::ios::binary) << text;
  }
  // A manifest of the mirror replaced by the given artifacts.
  void publish(json::array artifacts, json::value version = "2.0.0") const {
    // Only the version and the artifacts are given, so a test that publishes its own manifest
    // controls all the check can find. It overwrites the stable one from the constructor.
    json::object manifest{{"runtimeVersion", version}, {"artifacts", std::move(artifacts)}};
    mirror_.put("stable.json", to_sorted_json(manifest));
  }
  // Every artifact gets the same 64-character hash, which is not that of the installed build; a
  // test that needs another sets the member afterwards.
  static json::object artifact(std::string_view kind, std::string_view variant,
                               std::string_view url) {
    return {{"kind", kind},       {"platform", "linux"}, {"arch", "x64"},
            {"variant", variant}, {"url", url},          {"sha256", std::string(64, 'a')}};
  }

  // Declared first and so destroyed last: the servers and settings are gone before the temporary
  // home is.
  test::StandInHome home_{"cpu"};
  test::ReleaseServer primary_;
  test::ReleaseServer mirror_;
  // Declared after the servers whose addresses they hold, so the settings are put back before the
  // servers stop.
  test::ScopedEnv primary_env_;
  test::ScopedEnv mirror_env_;
  test::TempDir loaders_dir_;
  fs::path loader_;
  test::StandInRelease release_;
};

// The two manifest bases: the built-in addresses unless a setting (or its
// VITE_ twin) names another; a blank setting counts as none. The fixture
// below shows the effective base is the one asked.
TEST(ManifestBases, BuiltInAddressesUntilASettingReplacesThem) {
  // This test stands outside the fixture, whose settings would hide the built-in addresses.
  const std::string primary = std::string(kManifestUrlSetting);
  const std::string mirror = std::string(kManifestMirrorUrlSetting);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    std::string primary;
    std::string mirror;
  };
  const std::string site_base = "https://zendrik.com/desktop/download/runtime";
  const std::string code_host =
      "https://raw.githubusercontent.com/zendrik/kavorent-runtime/main/release-manifests";
  // A space or a tab counts as no setting, and one or more trailing slashes are dropped. The two
  // bases are resolved apart from each other: the twin of the mirror's setting changes the mirror
  // and leaves the primary built in.
  const Case cases[] = {
      {"nothing set", {}, site_base, code_host},
      {"blank settings", {{primary, " "}, {mirror, "\t"}}, site_base, code_host},
      {"own addresses, trailing slashes dropped",
       {{primary, "http://127.0.0.1:8/a/"}, {mirror, "http://127.0.0.1:9/m//"}},
       "http://127.0.0.1:8/a",
       "http://127.0.0.1:9/m"},
      {"the VITE_ twin of an unset setting",
       {{"VITE_" + mirror, "http://127.0.0.1:9/v"}},
       site_base,
       "http://127.0.0.1:9/v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<test::ScopedEnv>> env;
    // All four names are cleared first, so a value from the machine can't leak in, and only then
    // are those of the case set. The other order would wipe them out again.
    for (const auto& name : {primary, mirror, "VITE_" + primary, "VITE_" + mirror})
      env.push_back(std::make_unique<test::ScopedEnv>(name, std::nullopt));
    for (const auto& [name, value] : c.env)
      env.push_back(std::make_unique<test::ScopedEnv>(name, value));
    // Has to come after the settings are in place, as the bases are worked out from the
    // environment in this call.
    const auto bases = ManifestBases::effective();
    EXPECT_EQ(bases.primary, c.primary);
    EXPECT_EQ(bases.mirror, c.mirror);
  }
}

TEST_F(UpdateCheck, ChannelIsEchoedAsGivenAndNormalisedForTheFile) {
  // With a 404 for both files on the primary, each check goes on to the mirror, whose request log
  // then shows the file name that was chosen.
  primary_.behave({{"/stable.json", {{"status", 404}}}, {"/beta.json", {{"status", 404}}}});
  struct Case {
    std::optional<std::string> channel;
    std::string file;
    // Only "beta" in exactly this form selects the beta file; "Beta" and "nightly" get the stable
    // one. The answer still names the channel as it was given.
    std::string echoed;
  } cases[] = {{std::nullopt, "/stable.json", "stable"},
               {"beta", "/beta.json", "beta"},
               {"Beta", "/stable.json", "Beta"},
               {"nightly", "/stable.json", "nightly"}};
  for (const auto& c : cases) {
    // Deleting the log starts a fresh one, so the paths read below belong to this case alone.
    fs::remove(mirror_.root() / "requests.jsonl");
    auto got = answer(options_with(c.channel));
    EXPECT_EQ(got.at("channel"), json::value(c.echoed)) << c.echoed;
    EXPECT_EQ(mirror_.paths(), std::vector<std::string>{c.file}) << c.echoed;
  }
  // The log was emptied before each case, so it now holds the request of the last one.
  for (const auto& request : mirror_.requests()) {
    EXPECT_EQ(request.at("accept"), "application/json");
    EXPECT_EQ(request.at("userAgent"), "zendrik-desktop");
  }
}

TEST_F(UpdateCheck, BaseListsAndTheirErrors) {
  // A base is passed over when it can't be reached, answers with an error status or sends no JSON.
  // A body of {} is JSON and so ends the search with its own error, and the mirror is not asked.
  // When every base fails, the error of the last one is reported.
  struct Case {
    std::string name;
    json::object primary_behaviour;
    // Blank counts as not given. The address of a known base, trailing slashes aside, keeps the
    // usual order, primary then mirror; any other address is asked alone.
    std::optional<std::string> manifest_base_url;
    std::optional<std::string> primary_setting;  // replaces the primary's address
    std::optional<std::string> error;            // none: a manifest was found
    std::vector<std::string> primary_paths;
    std::vector<std::string> mirror_paths;
  } cases[] = {
      {"503 then 200",
       {{"/stable.json", {{"status", 503}}}},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {"/stable.json"},
       {"/stable.json"}},
      {"HTML with 200 is skipped",
       {{"/stable.json", {{"body", "<html><body>Hello</body></html>"}}}},
       "  ",
       std::nullopt,
       std::nullopt,
       {"/stable.json"},
       {"/stable.json"}},
      {"{} stops the search",
       {{"/stable.json", {{"body", "{}"}}}},
       std::nullopt,
       std::nullopt,
       std::string(kNoArtifactsText),
       {"/stable.json"},
       {}},
      {"connection error then 404",
       {},
       std::nullopt,
       test::refused_base(),
       "Runtime manifest HTTP 404 Not Found",
       {},
       {"/missing/stable.json"}},
      {"the mirror's address names both bases",
       {{"/stable.json", {{"status", 500}}}},
       mirror_.base() + "//",
       std::nullopt,
       std::nullopt,
       {"/stable.json"},
       {"/stable.json"}},
      {"an own base is asked alone",
       {},
       "  " + primary_.base() + "/own///  ",
       std::nullopt,
       "Runtime manifest HTTP 404 Not Found",
       {"/own/stable.json"},
       {}},
      {"a code without a phrase",
       {{"/solo/stable.json", {{"status", 599}}}},
       primary_.base() + "/solo",
       std::nullopt,
       "Runtime manifest HTTP 599 <unknown status code>",
       {"/solo/stable.json"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(primary_.root() / "requests.jsonl");
    fs::remove(mirror_.root() / "requests.jsonl");
    primary_.behave(c.primary_behaviour);
    // The mirror answers 404 where the case expects a failure after it.
    std::optional<test::ScopedEnv> mirror_missing;
    // The case is recognised by the path it expects. The mirror's address is moved to a folder
    // that holds no manifest, so the real server answers 404.
    if (c.mirror_paths == std::vector<std::string>{"/missing/stable.json"})
      mirror_missing.emplace(std::string(kManifestMirrorUrlSetting), mirror_.base() + "/missing");
    // Both overrides live for one round: at its end the fixture's addresses are back for the next
    // case.
    std::optional<test::ScopedEnv> primary_override;
    if (c.primary_setting)
      primary_override.emplace(std::string(kManifestUrlSetting), *c.primary_setting);

    // Runs after the overrides, since the bases are read from the environment during the check.
    auto got = check(options_with(std::nullopt, c.manifest_base_url));
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), *c.error);
    } else {
      ASSERT_TRUE(got) << got.error();
      // Each manifest that is found comes from the mirror; the primary is scripted to fail in
      // those cases.
      EXPECT_EQ(got->at("runtimeVersion"), "2.0.0");
    }
    EXPECT_EQ(primary_.paths(), c.primary_paths);
    EXPECT_EQ(mirror_.paths(), c.mirror_paths);
  }
}

TEST_F(UpdateCheck, VariantChoiceFollowsComputeAndTheLoaders) {
  // "cpu" and "gpu" are obeyed whatever the loader says, so "gpu" without a loader still gives
  // vulkan. Everything else, "GPU" in capitals included, is treated as automatic: vulkan with the
  // loader, cpu without.
  struct Case {
    std::optional<std::string> compute;
    bool loader;
    std::string variant;
  } cases[] = {{"cpu", true, "cpu"},     {"gpu", false, "vulkan"}, {std::nullopt, true, "vulkan"},
               {"auto", true, "vulkan"}, {"auto", false, "cpu"},   {"GPU", true, "vulkan"},
               {"GPU", false, "cpu"}};
  for (const auto& c : cases) {
    auto got = answer(computing(c.compute), c.loader);
    EXPECT_EQ(got.at("variant"), json::value(c.variant)) << c.compute.value_or("<none>");
    // Reports the loader itself and not the choice: "cpu" with a loader still answers true.
    EXPECT_EQ(got.at("vulkanAvailable"), json::value(c.loader));
    const test::BuildHashes& build = c.variant == "cpu" ? release_.cpu : release_.vulkan;
    // Runtime and worker have to come from the same build, as the two hashes are used as a pair.
    EXPECT_EQ(got.at("sha256"), json::value(build.runtime));
    EXPECT_EQ(got.at("workerSha256"), json::value(build.worker));
    EXPECT_EQ(got.at("workerUrl"), json::value(mirror_.url("/files/kavorent-worker-" + c.variant)));
  }

  publish({artifact("runtime", "cpu", "r-cpu")});
  // Only a cpu runtime is on offer. An explicit "gpu" is refused with an error and doesn't quietly
  // become cpu.
  auto refused = check(computing("gpu"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Нет runtime artifact для linux/x64");
}

TEST_F(UpdateCheck, WorkerMembersComeFromTheRuntimeArtifactWheneverPresent) {
  // The hash every test artifact carries, so it stands for "taken from the worker artifact" below.
  const json::value a64 = json::string(std::string(64, 'a'));
  // The presence of a member decides, not its value: a null in the runtime artifact still wins
  // over the worker's address. The two members are settled separately, so the address can come
  // from one artifact and the hash from the other. Values of an odd type, such as 5, are passed on
  // unchanged.
  struct Case {
    std::string name;
    json::object runtime_extra;
    json::value worker_url;
    json::value worker_sha;
  } cases[] = {
      {"inline null wins", {{"workerUrl", nullptr}}, nullptr, a64},
      {"inline url, worker's hash", {{"workerUrl", "inline"}}, "inline", a64},
      {"no inline members", {}, "w-cpu", a64},
      {"inline both", {{"workerUrl", 5}, {"workerSha256", "x"}}, 5, "x"},
  };
  for (const auto& c : cases) {
    json::object runtime = artifact("runtime", "cpu", "r-cpu");
    for (const auto& member : c.runtime_extra) runtime[member.key()] = member.value();
    // The vulkan worker is listed before the cpu one, so taking the first worker without comparing
    // variants would show.
    publish(
        {runtime, artifact("worker", "vulkan", "w-vulkan"), artifact("worker", "cpu", "w-cpu")});
    auto got = answer(computing("cpu"));
    EXPECT_EQ(got.at("workerUrl"), c.worker_url) << c.name;
    EXPECT_EQ(got.at("workerSha256"), c.worker_sha) << c.name;
  }
  // Without a worker of the runtime's variant both are null.
  publish({artifact("runtime", "cpu", "r-cpu"), artifact("worker", "vulkan", "w-vulkan")});
  // A worker of another variant must not be offered; running it with this runtime would mix two
  // builds.
  auto alone = answer(computing("cpu"));
  EXPECT_TRUE(alone.at("workerUrl").is_null());
  EXPECT_TRUE(alone.at("workerSha256").is_null());
}

TEST_F(UpdateCheck, InstalledFieldsAndUpdateAvailable) {
  // The home holds the cpu build that the release also publishes, so for "cpu" the installed and
  // the offered hash are the same.
  const std::string installed = release_.cpu.runtime;
  // A record is believed only if its hash is that of the binary now installed, letter case aside;
  // otherwise version and variant are null. With a matching hash, a missing variant reads as cpu
  // and one of an odd type is passed on.
  struct Case {
    std::string name;
    std::optional<std::string> record;
    json::value version;
    json::value variant;
  } cases[] = {
      {"no record", std::nullopt, nullptr, nullptr},
      {"version without variant", R"({"sha256":")" + upper(installed) + R"(","version":"1.0"})",
       "1.0", "cpu"},
      {"variant as it stands", R"({"sha256":")" + installed + R"(","version":"1.0","variant":5})",
       "1.0", 5},
      {"another binary's record", R"({"sha256":")" + std::string(64, 'b') + R"(","version":"1.0"})",
       nullptr, nullptr},
      {"local form", R"({"source":"local","path":"/x","installedAtUnixSeconds":1})", nullptr,
       nullptr},
      {"not JSON", "{", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // Removed first because a case without a record needs the file to be absent, not left over
    // from the round before.
    fs::remove(home_.bin_dir() / "runtime-version.json");
    if (c.record) write_record(*c.record);
    auto got = answer(computing("cpu"));
    EXPECT_EQ(got.at("installedVersion"), c.version) << c.name;
    EXPECT_EQ(got.at("installedVariant"), c.variant) << c.name;
    EXPECT_EQ(got.at("binaryPath"), json::value(path_text(home_.runtime_binary()))) << c.name;
    EXPECT_EQ(got.at("currentSha256"), json::value(installed)) << c.name;
    // The hashes alone decide. The records with a matching hash say 1.0 and the manifest says
    // 2.0.0, yet no update is offered, as the installed bytes are already those of the release.
    EXPECT_EQ(got.at("updateAvailable"), false) << c.name;
  }

  // The manifest's hash in upper case still matches; a missing one never does.
  json::object same = artifact("runtime", "cpu", "r");
  same["sha256"] = upper(installed);
  publish({same});
  EXPECT_EQ(answer({}).at("updateAvailable"), false);
  json::object unhashed = artifact("runtime", "cpu", "r");
  // Without a hash the offered build can't be shown to be the installed one, so it counts as an
  // update.
  unhashed.erase("sha256");
  publish({unhashed});
  auto got = answer({});
  EXPECT_EQ(got.at("sha256"), "");
  EXPECT_EQ(got.at("updateAvailable"), true);

  // No runtime anywhere.
  fs::remove(home_.runtime_binary());
  // The hash in this record would fit the removed binary. With no binary to compare it with, the
  // record must not count, so both installed fields are null.
  write_record(R"({"sha256":")" + installed + R"(","version":"1.0"})");
  got = answer({});
  EXPECT_TRUE(got.at("binaryPath").is_null());
  EXPECT_EQ(got.at("currentSha256"), "");
  EXPECT_TRUE(got.at("installedVersion").is_null());
  EXPECT_TRUE(got.at("installedVariant").is_null());
  // The manifest without a hash is still published, so neither side has one now. Two missing
  // hashes must not count as equal, or a home without a runtime would be told it is up to date.
  EXPECT_EQ(got.at("updateAvailable"), true);
}

TEST_F(UpdateCheck, AutoFallbackActiveByVersion) {
  // The record says that this cpu build was put in place of the vulkan one at version 2.0.0.
  write_record(R"({"sha256":")" + release_.cpu.runtime +
               R"(","variant":"cpu","version":"2.0.0","autoFallback":{"fromVariant":"vulkan"}})");
  // The fallback holds only while the choice is automatic and the manifest has the recorded
  // version. At 2.1.0 vulkan is chosen again, so a new release gets another try. The number 200 is
  // not a text and matches no recorded version.
  struct Case {
    json::value manifest_version;
    std::optional<std::string> compute;
    bool active;
    std::string variant;
  } cases[] = {{"2.0.0", std::nullopt, true, "cpu"},
               {"2.0.0", "auto", true, "cpu"},
               {"2.0.0", "gpu", false, "vulkan"},
               {"2.1.0", std::nullopt, false, "vulkan"},
               {200, std::nullopt, false, "vulkan"}};
  for (const auto& c : cases) {
    // A changed copy of the published manifest: the artifacts and their hashes stay valid and only
    // the version differs.
    json::value manifest = release_.manifest;
    manifest.as_object()["runtimeVersion"] = c.manifest_version;
    mirror_.put("stable.json", to_sorted_json(manifest));
    // The loader is present, so an automatic choice would give vulkan; cpu in the answer can only
    // be the work of the fallback.
    auto got = answer(computing(c.compute), true);
    EXPECT_EQ(got.at("autoFallbackActive"), c.active) << to_json(c.manifest_version);
    EXPECT_EQ(got.at("variant"), json::value(c.variant)) << to_json(c.manifest_version);
  }
}

TEST_F(UpdateCheck, AnswerHasTwentyTwoMembersInByteOrderAndChangesNoFile) {
  // Taken before the check and compared after it over the whole home. Reading a file doesn't alter
  // its change time, so equal snapshots mean that nothing was written.
  const auto before = snapshot(home_.home());
  // The automatic choice with a loader selects vulkan, so the members below are seen for a build
  // other than the installed one.
  auto got = check({}, true);
  ASSERT_TRUE(got) << got.error();
  const std::vector<std::string> keys = {"assetName",        "autoFallbackActive",
                                         "binaryPath",       "channel",
                                         "critical",         "currentSha256",
                                         "doctorSha256",     "doctorSize",
                                         "doctorUrl",        "installedVariant",
                                         "installedVersion", "notes",
                                         "releasedAt",       "runtimeVersion",
                                         "sha256",           "size",
                                         "updateAvailable",  "url",
                                         "variant",          "vulkanAvailable",
                                         "workerSha256",     "workerUrl"};
  // The names are collected as the object holds them and are not sorted here, so the comparison
  // also checks the order.
  std::vector<std::string> order;
  for (const auto& member : got->as_object()) order.emplace_back(member.key());
  EXPECT_EQ(order, keys);
  // The name carries platform and architecture but not the variant, though a vulkan build was
  // chosen.
  EXPECT_EQ(got->at("assetName"), "kavorent-runtime-linux-x64");
  EXPECT_EQ(got->at("critical"), false);
  EXPECT_EQ(got->at("notes"), "stand-in release");
  // The chosen artifact names the release's diagnostics component.
  EXPECT_EQ(got->at("doctorUrl"), json::value(mirror_.url("/files/kavorent-doctor")));
  EXPECT_EQ(got->at("doctorSha256"), json::value(release_.doctor));
  EXPECT_EQ(snapshot(home_.home()), before);
}

}  // namespace
}  // namespace zendrik::runtime_manager

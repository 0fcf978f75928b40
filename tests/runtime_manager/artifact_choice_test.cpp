// Artifact choice by kind, platform, arch and preferred variant; the
// automatic CPU fall-back test; the record's file text.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "lib/json.h"
#include "runtime_manager/artifact_choice.h"
#include "runtime_manager/install_record.h"

namespace zendrik::runtime_manager {
namespace {

namespace json = boost::json;

json::value parse(std::string_view text) {
  auto value = parse_json(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::value();
}

// The "url" of the chosen artifact, or "none".
std::string chosen(const json::value& manifest, std::string_view kind,
                   const std::vector<std::string>& variants) {
  const auto* artifact = select_artifact(manifest, kind, "linux", "x64", variants);
  return artifact ? std::string(artifact->at("url").as_string()) : "none";
}

TEST(ArtifactChoice, PreferenceOrderOutranksArrayOrder) {
  const json::value manifest = parse(R"({"artifacts":[
    {"kind":"runtime","platform":"linux","arch":"x64","variant":"cpu","url":"a/cpu"},
    {"kind":"runtime","platform":"linux","arch":"x64","variant":"vulkan","url":"a/vulkan"},
    {"platform":"linux","arch":"x64","url":"b/kavorent-runtime-linux-x64"},
    {"platform":"linux","arch":"x64","url":"b/kavorent-worker-linux-x64"},
    {"kind":"runtime","arch":"x64","variant":"vulkan","url":"no-platform"},
    {"kind":"runtime","platform":"Linux","arch":"x64","variant":"vulkan","url":"other-case"}
  ]})");
  struct Case {
    std::string kind;
    std::vector<std::string> variants;
    std::string url;
  } cases[] = {
      {"runtime", {"vulkan", "cpu"}, "a/vulkan"},
      {"runtime", {"cpu", "vulkan"}, "a/cpu"},
      {"runtime", {}, "a/cpu"},
      {"runtime", {"metal"}, "none"},
      // No "kind": the URL's last segment decides; no "variant" is "cpu".
      {"worker", {"cpu"}, "b/kavorent-worker-linux-x64"},
      {"worker", {"vulkan"}, "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chosen(manifest, c.kind, c.variants), c.url) << c.kind << " " << c.variants.size();
  }
  EXPECT_EQ(runtime_artifact_kind(parse(R"({"url":"x/kavorent-runtime-linux-x64"})")), "runtime");
  EXPECT_EQ(runtime_artifact_kind(parse(R"({"kind":"doctor","url":"kavorent-worker"})")), "doctor");
  EXPECT_EQ(chosen(parse(R"({"artifacts":{}})"), "runtime", {}), "none");
}

TEST(ArtifactChoice, FallbackActiveOnlyForTheSameReleaseAfterAVulkanFailure) {
  const json::value record =
      parse(R"({"variant":"cpu","version":"1.4.0","autoFallback":{"fromVariant":"vulkan"}})");
  const json::value numeric =
      parse(R"({"variant":"cpu","version":1,"autoFallback":{"fromVariant":"vulkan"}})");
  const json::value gpu =
      parse(R"({"variant":"vulkan","version":"1.4.0","autoFallback":{"fromVariant":"vulkan"}})");
  const json::value plain = parse(R"({"variant":"cpu","version":"1.4.0","autoFallback":null})");
  struct Case {
    const json::value* record;
    json::value version;
    std::optional<std::string> compute;
    bool active;
  } cases[] = {
      {&record, "1.4.0", std::nullopt, true},
      {&record, "1.4.0", "auto", true},
      {&record, "1.4.0", "AUTO", false},
      {&record, "1.4.0", "cpu", false},
      {&record, "1.5.0", std::nullopt, false},
      {&record, nullptr, std::nullopt, false},
      {&numeric, 1, std::nullopt, true},
      {&numeric, "1", std::nullopt, false},  // a text never equals a number
      {&gpu, "1.4.0", std::nullopt, false},
      {&plain, "1.4.0", std::nullopt, false},
      {nullptr, "1.4.0", std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fallback_active(c.record, c.version, c.compute), c.active)
        << (c.record ? to_json(*c.record) : "no record") << " " << to_json(c.version) << " "
        << c.compute.value_or("<none>");
  }
}

TEST(InstallRecord, TextSortsEveryLevelAndEndsWithoutLineFeed) {
  const json::value check =
      parse(R"({"channel":"Beta","sha256":"ABCDEF","variant":"cpu","runtimeVersion":"2.0"})");
  const json::value note =
      parse(R"({"reason":"native_startup_failed","fromVariant":"vulkan","failedSha256":"ff"})");
  EXPECT_EQ(pretty_sorted_json(release_record(check, note, 42)),
            "{\n"
            "  \"autoFallback\": {\n"
            "    \"failedSha256\": \"ff\",\n"
            "    \"fromVariant\": \"vulkan\",\n"
            "    \"reason\": \"native_startup_failed\"\n"
            "  },\n"
            "  \"channel\": \"Beta\",\n"
            "  \"installedAtUnixSeconds\": 42,\n"
            "  \"sha256\": \"ABCDEF\",\n"
            "  \"source\": \"release\",\n"
            "  \"variant\": \"cpu\",\n"
            "  \"version\": \"2.0\"\n"
            "}");
  // A member the check lacks is written as null.
  EXPECT_EQ(pretty_sorted_json(release_record(parse("{}"), std::nullopt, 0)),
            "{\n  \"autoFallback\": null,\n  \"channel\": null,\n"
            "  \"installedAtUnixSeconds\": 0,\n  \"sha256\": null,\n"
            "  \"source\": \"release\",\n  \"variant\": null,\n  \"version\": null\n}");
}

TEST(InstallRecord, SameReleasePairRules) {
  const std::string sha(64, 'a');
  const std::string upper(64, 'B');
  const json::value record = parse(R"({"version":"1.4.0"})");
  auto check = [&](std::string_view text) { return parse(text); };
  const std::string good = R"({"runtimeVersion":"1.4.0","workerUrl":"w","sha256":")" + sha +
                           R"(","workerSha256":")" + upper + R"("})";
  EXPECT_TRUE(validate_same_release_pair(check(good), record));
  struct Case {
    std::string check;
    std::string record;
    std::string_view error;
  } cases[] = {
      {good, R"({"version":""})", kOtherReleaseText},
      {good, R"({})", kOtherReleaseText},
      {R"({"runtimeVersion":"1.5.0"})", R"({"version":"1.4.0"})", kOtherReleaseText},
      {R"({"runtimeVersion":"1.4.0","workerUrl":null,"sha256":")" + sha + R"(","workerSha256":")" +
           sha + R"("})",
       R"({"version":"1.4.0"})", kNoVerifiedPairText},
      {R"({"runtimeVersion":"1.4.0","workerUrl":"w","sha256":")" + sha + R"(","workerSha256":")" +
           sha.substr(1) + R"("})",
       R"({"version":"1.4.0"})", kNoVerifiedPairText},
  };
  for (const auto& c : cases) {
    auto result = validate_same_release_pair(check(c.check), parse(c.record));
    ASSERT_FALSE(result) << c.check;
    EXPECT_EQ(result.error(), c.error) << c.check;
  }
}

}  // namespace
}  // namespace zendrik::runtime_manager

// The update check: the channel's release manifest, the runtime (and
// worker) artifact that suits this machine, and whether it differs from the
// runtime binary the start would run. It writes nothing.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "runtime_manager/options.h"

namespace zendrik::runtime_manager {

inline constexpr std::string_view kNoArtifactsText = "Runtime manifest не содержит artifacts";
inline constexpr std::chrono::seconds kManifestRequestTimeout{20};
inline constexpr std::string_view kPlatform = "linux";
inline constexpr std::string_view kArch = "x64";

// Settings that replace the two built-in manifest bases (the maker's
// download service, then the code host's copy).
inline constexpr std::string_view kManifestUrlSetting = "ZENDRIK_RUNTIME_MANIFEST_URL";
inline constexpr std::string_view kManifestMirrorUrlSetting = "ZENDRIK_RUNTIME_MANIFEST_MIRROR_URL";
// The code host's copy of the manifests, the second built-in base (the
// first is the site origin + "/desktop/download/runtime").
inline constexpr std::string_view kBuiltInMirrorBase =
    "https://raw.githubusercontent.com/zendrik/kavorent-runtime/main/release-manifests";

// The Vulkan loader files whose presence makes "auto" prefer the Vulkan build.
std::vector<std::filesystem::path> product_vulkan_loaders();

// The two built-in bases as in force: each setting (when set and not blank)
// or the built-in address, trailing "/" removed.
struct ManifestBases {
  std::string primary;
  std::string mirror;
  static ManifestBases effective();
};

// "beta" and "canary" exactly; anything else (and none) "stable".
std::string manifest_channel(const std::optional<std::string>& channel);

// The bases to try, in order: the option trimmed (Unicode white space) and
// stripped of trailing "/" (absent or blank: the mirror); when that equals
// either built-in base, both, primary first; otherwise it alone.
std::vector<std::string> manifest_bases(const std::optional<std::string>& manifest_base_url,
                                        const ManifestBases& builtin);

// "Runtime manifest HTTP 404 Not Found"; "<unknown status code>" stands in
// for a missing reason phrase.
std::string manifest_status_text(int status);

// The first manifest that any base gives for the channel ("{base}/{channel}.json",
// GET with "Accept: application/json" and "User-Agent: zendrik-desktop",
// 20 s per request, one client for all). A send failure, a status outside
// 2xx and a body that is not JSON go on to the next base; the last failure's
// text is the error when none gives one.
[[nodiscard]] std::expected<boost::json::value, std::string> runtime_manifest(
    const RuntimeOptions& options);

// ["cpu"] for compute "cpu", ["vulkan"] for "gpu"; otherwise ["vulkan",
// "cpu"] when one of the loaders is a regular file, else ["cpu"].
std::vector<std::string> runtime_variants(const RuntimeOptions& options,
                                          const std::vector<std::filesystem::path>& loaders);

// The manifest's runtime artifact for linux/x64 and the preference list.
[[nodiscard]] std::expected<const boost::json::value*, std::string> runtime_artifact(
    const boost::json::value& manifest, const std::vector<std::string>& variants);

// The whole check with the given loader paths: the update answer of 22
// members in byte order of their keys, or the fetch's or the artifact
// choice's error. Blocking (network, hashing).
[[nodiscard]] std::expected<boost::json::value, std::string> check_update(
    const RuntimeOptions& options, const std::vector<std::filesystem::path>& loaders);

// check_update with the product's loader paths.
[[nodiscard]] std::expected<boost::json::value, std::string> runtime_manager_check_update(
    const RuntimeOptions& options);

}  // namespace zendrik::runtime_manager

/*
 * Compares the installed runtime with what a release manifest offers and reports the outcome as
 * one JSON object. The manifest comes from the first base that delivers valid JSON; the hash of
 * the local binary then leads to the install record, and the record decides whether an automatic
 * fall-back to the CPU build is in force. That settles the list of acceptable variants, from which
 * a runtime artifact and a worker of the same variant are chosen. Only a failed manifest fetch or
 * a missing runtime artifact ends the check with an error; other gaps become null, empty or false
 * members.
 */
#include "runtime_manager/update_check.h"

#include <fmt/format.h>
#include <boost/json/object.hpp>

#include "app_config/identity.h"
#include "http/client.h"
#include "http/status.h"
#include "lib/json.h"
#include "platform/env.h"
#include "platform/text.h"
#include "runtime_manager/artifact_choice.h"
#include "runtime_manager/download_verified.h"
#include "runtime_manager/install_record.h"
#include "runtime_manager/lookup.h"
#include "runtime_manager/paths.h"
#include "runtime_manager/runtime_hashes.h"

namespace zendrik::runtime_manager {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

constexpr std::size_t kManifestLimit = 16 * 1024 * 1024;
constexpr int kManifestRedirects = 10;

std::string without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

std::string setting_or(std::string_view name, std::string_view builtin) {
  auto value = platform::env_value(name);
  return without_trailing_slashes(value ? std::string_view(*value) : builtin);
}

// An absent key, an explicit null and a value that is not an object all give null, so callers can
// read optional members without checking the shape first.
json::value member_or_null(const json::value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto* found = object.get_object().if_contains(key);
  return found ? *found : json::value(nullptr);
}

bool any_regular_file(const std::vector<fs::path>& paths) {
  for (const auto& path : paths) {
    std::error_code error;
    // The error_code overload reports a missing or inaccessible path as false instead of throwing,
    // and the search goes on with the next one.
    if (fs::is_regular_file(path, error)) return true;
  }
  return false;
}

// A member of the runtime artifact when present (whatever its value), else
// the worker artifact's member of another name, else null.
json::value runtime_or_worker(const json::value& runtime, std::string_view runtime_key,
                              const json::value* worker, std::string_view worker_key) {
  // The runtime value must already be an object, since get_object does no conversion; the worker
  // may be a null pointer or of another type.
  if (const auto* own = runtime.get_object().if_contains(runtime_key)) return *own;
  if (worker != nullptr && worker->is_object()) {
    if (const auto* paired = worker->get_object().if_contains(worker_key)) return *paired;
  }
  return nullptr;
}

}  // namespace

std::vector<fs::path> product_vulkan_loaders() {
  return {"/usr/lib/x86_64-linux-gnu/libvulkan.so.1", "/usr/lib/aarch64-linux-gnu/libvulkan.so.1",
          "/usr/lib64/libvulkan.so.1", "/usr/lib/libvulkan.so.1"};
}

ManifestBases ManifestBases::effective() {
  const std::string primary = std::string(app_config::kSiteOrigin) + "/desktop/download/runtime";
  return {setting_or(kManifestUrlSetting, primary),
          setting_or(kManifestMirrorUrlSetting, kBuiltInMirrorBase)};
}

std::string manifest_channel(const std::optional<std::string>& channel) {
  // The match is case-sensitive: "Beta" gives "stable". Only these three names can therefore end
  // up in the manifest URL.
  if (channel && (*channel == "beta" || *channel == "canary")) return *channel;
  return "stable";
}

std::vector<std::string> manifest_bases(const std::optional<std::string>& manifest_base_url,
                                        const ManifestBases& builtin) {
  std::string_view chosen = manifest_base_url ? platform::trim(*manifest_base_url) : "";
  if (chosen.empty()) chosen = builtin.mirror;
  std::string base = without_trailing_slashes(chosen);
  // Without an option the chosen base is the mirror, which matches here, so the default is to try
  // both with the primary first. A custom base gets no fall-back to the built-in ones. The
  // comparison relies on both sides having lost their trailing slashes.
  if (base == builtin.primary || base == builtin.mirror) return {builtin.primary, builtin.mirror};
  return {base};
}

std::string manifest_status_text(int status) {
  std::string_view phrase = http::reason_phrase(static_cast<unsigned>(status));
  return fmt::format("Runtime manifest HTTP {} {}", status,
                     phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

[[nodiscard]] std::expected<json::value, std::string> runtime_manifest(
    const RuntimeOptions& options) {
  http::Options settings;
  settings.total_timeout = kManifestRequestTimeout;
  settings.redirects = http::RedirectPolicy::follow(kManifestRedirects);
  auto client = http::Client::build(std::move(settings));
  if (!client) return std::unexpected(client.error().text);
  const std::string channel = manifest_channel(options.channel);
  // The base list has at least one entry, and each pass either returns a manifest or sets this
  // text, so the loop cannot end without an attempt behind the error.
  std::string last_error;
  for (const auto& base : manifest_bases(options.manifest_base_url, ManifestBases::effective())) {
    http::Request request;
    request.url = fmt::format("{}/{}.json", without_trailing_slashes(base), channel);
    request.headers.emplace_back("Accept", "application/json");
    request.headers.emplace_back("User-Agent", "zendrik-desktop");
    auto response = client->send(request);
    if (!response) {
      last_error = response.error().text;
      continue;
    }
    if (response->status() < 200 || response->status() > 299) {
      last_error = manifest_status_text(response->status());
      continue;
    }
    auto body = response->read_up_to(kManifestLimit);
    if (!body) {
      last_error = body.error().text;
      continue;
    }
    auto manifest = parse_json(*body);
    if (!manifest) {
      last_error = fmt::format("error decoding response body: {}", manifest.error());
      continue;
    }
    // Any valid JSON ends the search, whatever its shape; runtime_artifact checks for the
    // artifacts array later, and a failure there does not lead to the next base.
    return std::move(*manifest);
  }
  return std::unexpected(last_error);
}

// The order is the order of preference. An explicit "gpu" gives only "vulkan" without looking for
// a loader, while an absent compute compares unequal to both names and is treated like "auto".
std::vector<std::string> runtime_variants(const RuntimeOptions& options,
                                          const std::vector<fs::path>& loaders) {
  if (options.compute == "cpu") return {"cpu"};
  if (options.compute == "gpu") return {"vulkan"};
  if (any_regular_file(loaders)) return {"vulkan", "cpu"};
  return {"cpu"};
}

[[nodiscard]] std::expected<const json::value*, std::string> runtime_artifact(
    const json::value& manifest, const std::vector<std::string>& variants) {
  const auto* artifacts =
      manifest.is_object() ? manifest.get_object().if_contains("artifacts") : nullptr;
  if (artifacts == nullptr || !artifacts->is_array())
    return std::unexpected(std::string(kNoArtifactsText));
  // The result points to an artifact and is not a copy, so the manifest has to outlive it;
  // check_update keeps the manifest in a local until the answer is built.
  const auto* chosen = select_artifact(manifest, "runtime", kPlatform, kArch, variants);
  if (chosen == nullptr)
    return std::unexpected(fmt::format("Нет runtime artifact для {}/{}", kPlatform, kArch));
  return chosen;
}

[[nodiscard]] std::expected<json::value, std::string> check_update(
    const RuntimeOptions& options, const std::vector<fs::path>& loaders) {
  auto manifest = runtime_manifest(options);
  if (!manifest) return std::unexpected(manifest.error());

  const auto binary = find_runtime_binary();
  std::string current;
  if (binary) {
    // A binary that is missing or cannot be hashed leaves current empty, and the check carries on;
    // installedVariant then stays null.
    if (auto hash = sha256_file(*binary)) current = std::move(*hash);
  }
  const auto record = installed_runtime_record(current);
  const json::value version = member_or_null(*manifest, "runtimeVersion");
  const bool active = fallback_active(record ? &*record : nullptr, version, options.compute);
  // While the fall-back is active only the CPU build is acceptable, so the Vulkan build is not
  // offered even if a loader is present.
  const auto variants =
      active ? std::vector<std::string>{"cpu"} : runtime_variants(options, loaders);

  auto chosen = runtime_artifact(*manifest, variants);
  if (!chosen) return std::unexpected(chosen.error());
  const json::value& artifact = **chosen;
  const std::string variant = artifact_variant(artifact);
  const json::value* worker = select_artifact(*manifest, "worker", kPlatform, kArch, {variant});
  // The selection is checked again because the pair must share one variant. If the runtime is
  // "vulkan" and the worker found is "cpu", the worker is dropped, and its hash and URL can then
  // come only from the runtime artifact itself.
  if (worker != nullptr && artifact_variant(*worker) != variant) worker = nullptr;

  const json::value sha = member_or_null(artifact, "sha256");
  const std::string_view expected = sha.is_string() ? std::string_view(sha.get_string()) : "";
  // Without a published hash there is nothing to compare, so an update is reported. The view
  // points into sha, which therefore stays a named local.
  const bool update_available = expected.empty() || !same_sha256(current, expected);

  json::value installed_variant = nullptr;
  if (!current.empty() && record) {
    const json::value recorded = member_or_null(*record, "variant");
    if (!recorded.is_null()) {
      installed_variant = recorded;
    } else if (!member_or_null(*record, "version").is_null()) {
      installed_variant = "cpu";
    }
  }
  const json::value critical = member_or_null(*manifest, "critical");

  // Members keep their insertion order, so a new one has to be added at its sorted place, not at
  // the end.
  json::object answer;
  answer["assetName"] = fmt::format("kavorent-runtime-{}-{}{}", kPlatform, kArch, "");
  answer["autoFallbackActive"] = active;
  answer["binaryPath"] = binary ? json::value(path_text(*binary)) : json::value(nullptr);
  answer["channel"] = options.channel ? *options.channel : std::string("stable");
  answer["critical"] = critical.is_bool() && critical.get_bool();
  answer["currentSha256"] = current;
  answer["doctorSha256"] = member_or_null(artifact, "doctorSha256");
  answer["doctorSize"] = member_or_null(artifact, "doctorSize");
  answer["doctorUrl"] = member_or_null(artifact, "doctorUrl");
  answer["installedVariant"] = std::move(installed_variant);
  answer["installedVersion"] = record ? member_or_null(*record, "version") : json::value(nullptr);
  answer["notes"] = member_or_null(*manifest, "notes");
  answer["releasedAt"] = member_or_null(*manifest, "releasedAt");
  answer["runtimeVersion"] = version;
  answer["sha256"] = std::string(expected);
  answer["size"] = member_or_null(artifact, "size");
  answer["updateAvailable"] = update_available;
  answer["url"] = member_or_null(artifact, "url");
  answer["variant"] = variant;
  // Reports the loader files alone, independent of the choice: with compute "cpu" and a loader
  // present, variant is "cpu" and this is still true.
  answer["vulkanAvailable"] = any_regular_file(loaders);
  answer["workerSha256"] = runtime_or_worker(artifact, "workerSha256", worker, "sha256");
  answer["workerUrl"] = runtime_or_worker(artifact, "workerUrl", worker, "url");
  return answer;
}

[[nodiscard]] std::expected<json::value, std::string> runtime_manager_check_update(
    const RuntimeOptions& options) {
  return check_update(options, product_vulkan_loaders());
}

}  // namespace zendrik::runtime_manager

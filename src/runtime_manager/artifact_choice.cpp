/*
 * Picks a download from a manifest by kind, platform, architecture and preferred variants, and
 * tells whether a recorded install is an automatic fallback from vulkan to cpu. Lookups go through
 * null-tolerant helpers, so missing or wrongly typed JSON counts as no match instead of throwing.
 */
#include "runtime_manager/artifact_choice.h"

#include <boost/json/value.hpp>

namespace zendrik::runtime_manager {

namespace json = boost::json;

namespace {

const json::value* member(const json::value& object, std::string_view key) {
  return object.is_object() ? object.get_object().if_contains(key) : nullptr;
}

bool string_equals(const json::value* value, std::string_view text) {
  return value != nullptr && value->is_string() && value->get_string() == text;
}

}  // namespace

std::string runtime_artifact_kind(const json::value& artifact) {
  if (const auto* kind = member(artifact, "kind"); kind && kind->is_string())
    return std::string(kind->get_string());
  std::string_view url;
  if (const auto* value = member(artifact, "url"); value && value->is_string())
    url = value->get_string();
  // Without a "kind" the last part of the URL decides: "a/kavorent-worker-1.zip" is a worker. A
  // missing URL leaves an empty name and so gives "runtime".
  const auto slash = url.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
  return name.starts_with("kavorent-worker") ? "worker" : "runtime";
}

std::string artifact_variant(const json::value& artifact) {
  if (const auto* variant = member(artifact, "variant"); variant && variant->is_string())
    return std::string(variant->get_string());
  return "cpu";
}

const json::value* select_artifact(const json::value& manifest, std::string_view kind,
                                   std::string_view platform, std::string_view arch,
                                   const std::vector<std::string>& variants) {
  const auto* artifacts = member(manifest, "artifacts");
  if (artifacts == nullptr || !artifacts->is_array()) return nullptr;
  // These point into the manifest, so the returned pointer is valid only while the manifest lives
  // unchanged.
  std::vector<const json::value*> kept;
  for (const auto& artifact : artifacts->get_array()) {
    if (runtime_artifact_kind(artifact) == kind &&
        string_equals(member(artifact, "platform"), platform) &&
        string_equals(member(artifact, "arch"), arch)) {
      kept.push_back(&artifact);
    }
  }
  if (variants.empty()) return kept.empty() ? nullptr : kept.front();
  // The caller's order wins over the manifest's: with variants vulkan, cpu and a manifest listing
  // cpu first, the vulkan artifact is returned.
  for (const auto& variant : variants) {
    for (const auto* artifact : kept) {
      if (artifact_variant(*artifact) == variant) return artifact;
    }
  }
  return nullptr;
}

bool fallback_active(const json::value* record, const json::value& version,
                     const std::optional<std::string>& compute) {
  // No compute setting counts as "auto"; any other explicit choice rules a fallback out.
  if (compute && *compute != "auto") return false;
  if (record == nullptr) return false;
  // Unlike in artifact_variant, a missing variant does not count as "cpu" here.
  if (!string_equals(member(*record, "variant"), "cpu")) return false;
  const auto* recorded = member(*record, "version");
  // A fallback recorded for another version does not carry over to this one.
  if (recorded == nullptr || *recorded != version) return false;
  const auto* fallback = member(*record, "autoFallback");
  return fallback != nullptr && string_equals(member(*fallback, "fromVariant"), "vulkan");
}

}  // namespace zendrik::runtime_manager

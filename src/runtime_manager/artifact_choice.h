// Choosing a release manifest's artifact for this machine, and the test
// whether an automatic CPU fall-back is still in force.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

namespace zendrik::runtime_manager {

// An artifact's kind: its "kind" when that is a string; else "worker" when
// the last "/" segment of its "url" (a string, else "") begins with
// "kavorent-worker"; else "runtime".
std::string runtime_artifact_kind(const boost::json::value& artifact);

// An artifact's variant: its "variant" when that is a string, else "cpu".
std::string artifact_variant(const boost::json::value& artifact);

// The artifact of the manifest's "artifacts" array whose kind equals `kind`
// and whose "platform" and "arch" are strings equal to the given ones:
// with an empty list the first such; otherwise, for each variant of the
// list in order, the first such of that variant (the list's order outranks
// the array's). Nothing when there is no array or no match.
const boost::json::value* select_artifact(const boost::json::value& manifest, std::string_view kind,
                                          std::string_view platform, std::string_view arch,
                                          const std::vector<std::string>& variants);

// True exactly when `compute` is absent or "auto", a record is given, its
// "variant" is the string "cpu", it has a "version" equal to `version` as
// JSON values (a string never equals a number; null only null), and its
// "autoFallback"."fromVariant" is the string "vulkan".
bool fallback_active(const boost::json::value* record, const boost::json::value& version,
                     const std::optional<std::string>& compute);

}  // namespace zendrik::runtime_manager

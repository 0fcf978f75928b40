// The install record "runtime-version.json" beside the managed executables:
// how an install writes it and how the update check reads it back.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace zendrik::runtime_manager {

inline constexpr std::string_view kOtherReleaseText =
    "Вариант установленного релиза недоступен. Сначала обновите runtime; автоматическая смена "
    "версии запрещена.";
inline constexpr std::string_view kNoVerifiedPairText = "Нет проверенной пары runtime и worker";

// The JSON text of a value as the record file holds it: members in byte
// order of their keys at every level, each on its own line indented by two
// spaces per level, "key": value, no line feed after the last brace.
std::string pretty_sorted_json(const boost::json::value& value);

// The release form: autoFallback (the note or null), channel, installedAtUnixSeconds,
// sha256 (as the check gives it), source "release", variant, version (the
// check's runtimeVersion); a member the check lacks is null.
boost::json::value release_record(const boost::json::value& check,
                                  const std::optional<boost::json::value>& auto_fallback,
                                  std::uint64_t installed_at_unix_seconds);

// The parsed record when `expected` is not empty and the record's "sha256"
// is a string of the same length equal to it ignoring ASCII case; none for
// a missing, unreadable or foreign record (nothing is read for "").
std::optional<boost::json::value> installed_runtime_record(std::string_view expected);
// The accepted record's "version" / "variant" as they stand; null without one.
boost::json::value installed_runtime_version(std::string_view expected);
boost::json::value installed_runtime_variant(std::string_view expected);

// The check describes the installed release (record "version" a non-empty
// string equal to the check's "runtimeVersion") with a complete verified
// pair (a string "workerUrl", and "sha256" and "workerSha256" of 64
// hexadecimal digits each).
[[nodiscard]] std::expected<void, std::string> validate_same_release_pair(
    const boost::json::value& check, const boost::json::value& record);

}  // namespace zendrik::runtime_manager

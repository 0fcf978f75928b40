#include "runtime_manager/install_record.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include <boost/json/object.hpp>

#include "lib/json.h"
#include "runtime_manager/download_verified.h"
#include "runtime_manager/paths.h"
#include "runtime_manager/runtime_hashes.h"

namespace zendrik::runtime_manager {

namespace json = boost::json;

namespace {

void write_pretty(const json::value& value, int depth, std::string& out) {
  const std::string indent(static_cast<std::size_t>(depth + 1) * 2, ' ');
  const std::string closing(static_cast<std::size_t>(depth) * 2, ' ');
  if (value.is_object()) {
    const auto& object = value.get_object();
    if (object.empty()) {
      out += "{}";
      return;
    }
    std::vector<const json::key_value_pair*> members;
    for (const auto& member : object) members.push_back(&member);
    std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
    out += "{\n";
    for (std::size_t i = 0; i < members.size(); ++i) {
      out += indent;
      out += to_sorted_json(json::string(members[i]->key()));
      out += ": ";
      write_pretty(members[i]->value(), depth + 1, out);
      out += i + 1 < members.size() ? ",\n" : "\n";
    }
    out += closing + "}";
  } else if (value.is_array()) {
    const auto& array = value.get_array();
    if (array.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    for (std::size_t i = 0; i < array.size(); ++i) {
      out += indent;
      write_pretty(array[i], depth + 1, out);
      out += i + 1 < array.size() ? ",\n" : "\n";
    }
    out += closing + "]";
  } else {
    out += to_sorted_json(value);
  }
}

json::value field_or_null(const json::value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto* found = object.get_object().if_contains(key);
  return found ? *found : json::value(nullptr);
}

}  // namespace

std::string pretty_sorted_json(const json::value& value) {
  std::string out;
  write_pretty(value, 0, out);
  return out;
}

json::value release_record(const json::value& check,
                           const std::optional<json::value>& auto_fallback,
                           std::uint64_t installed_at_unix_seconds) {
  json::object record;
  record["autoFallback"] = auto_fallback ? *auto_fallback : json::value(nullptr);
  record["channel"] = field_or_null(check, "channel");
  record["installedAtUnixSeconds"] = installed_at_unix_seconds;
  record["sha256"] = field_or_null(check, "sha256");
  record["source"] = "release";
  record["variant"] = field_or_null(check, "variant");
  record["version"] = field_or_null(check, "runtimeVersion");
  return record;
}

std::optional<json::value> installed_runtime_record(std::string_view expected) {
  if (expected.empty()) return std::nullopt;
  std::ifstream file(installed_record_path(), std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) return std::nullopt;
  auto record = parse_json(text.str());
  if (!record || !record->is_object()) return std::nullopt;
  const auto* sha = record->get_object().if_contains("sha256");
  if (sha == nullptr || !sha->is_string() || !same_sha256(sha->get_string(), expected))
    return std::nullopt;
  return std::move(*record);
}

json::value installed_runtime_version(std::string_view expected) {
  auto record = installed_runtime_record(expected);
  return record ? field_or_null(*record, "version") : json::value(nullptr);
}

json::value installed_runtime_variant(std::string_view expected) {
  auto record = installed_runtime_record(expected);
  return record ? field_or_null(*record, "variant") : json::value(nullptr);
}

[[nodiscard]] std::expected<void, std::string> validate_same_release_pair(
    const json::value& check, const json::value& record) {
  const json::value version = field_or_null(record, "version");
  const bool same_release = version.is_string() && !version.get_string().empty() &&
                            check.is_object() && check.get_object().contains("runtimeVersion") &&
                            check.get_object().at("runtimeVersion") == version;
  if (!same_release) return std::unexpected(std::string(kOtherReleaseText));
  const json::value worker_url = field_or_null(check, "workerUrl");
  const json::value sha = field_or_null(check, "sha256");
  const json::value worker_sha = field_or_null(check, "workerSha256");
  if (!worker_url.is_string() || !sha.is_string() || !is_sha256_hex(sha.get_string()) ||
      !worker_sha.is_string() || !is_sha256_hex(worker_sha.get_string())) {
    return std::unexpected(std::string(kNoVerifiedPairText));
  }
  return {};
}

}  // namespace zendrik::runtime_manager

/*
 * Turns one path's entry in behaviour.json into a Behaviour. The file is read and parsed again on
 * each call, so an edit takes effect at the next lookup and no state is shared between threads.
 * Fields are picked one by one, so one of the wrong type counts as absent and leaves the others in
 * force.
 */
#include "behaviour.h"

#include <fstream>
#include <sstream>

#include <boost/json.hpp>

namespace runtime_releases {

namespace json = boost::json;

namespace {

// Boost.JSON parses 5 as a signed integer and uses the unsigned kind only above the signed range,
// so both are accepted. -1, 5.0 and "5" give nullopt.
std::optional<std::uint64_t> count(const json::object& entry, std::string_view key) {
  const auto* value = entry.if_contains(key);
  if (value == nullptr) return std::nullopt;
  if (value->is_uint64()) return value->get_uint64();
  if (value->is_int64() && value->get_int64() >= 0)
    return static_cast<std::uint64_t>(value->get_int64());
  return std::nullopt;
}

std::optional<std::string> text(const json::object& entry, std::string_view key) {
  const auto* value = entry.if_contains(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

}  // namespace

Behaviour behaviour_for(const std::filesystem::path& root, const std::string& path) {
  Behaviour out;
  std::ifstream file(root / "behaviour.json", std::ios::binary);
  if (!file) return out;
  std::ostringstream content;
  content << file.rdbuf();
  boost::system::error_code error;
  json::value all = json::parse(content.str(), error);
  if (error || !all.is_object()) return out;
  // The key must equal the whole path, leading slash included.
  const auto* found = all.get_object().if_contains(path);
  if (found == nullptr || !found->is_object()) return out;
  const json::object& entry = found->get_object();

  if (auto status = count(entry, "status")) out.status = static_cast<int>(*status);
  out.location = text(entry, "location");
  out.body = text(entry, "body");
  if (const auto* flag = entry.if_contains("noLength"); flag && flag->is_bool())
    out.no_length = flag->get_bool();
  out.delay_ms = count(entry, "delayMs").value_or(0);
  if (const auto* drip = entry.if_contains("drip"); drip && drip->is_object()) {
    out.drip_bytes = count(drip->get_object(), "bytes").value_or(0);
    out.drip_every_ms = count(drip->get_object(), "everyMs").value_or(0);
  }
  // These stay optional because 0 has a meaning of its own: stall or close before the first byte.
  out.stall_after = count(entry, "stallAfter");
  out.stall_ms = count(entry, "stallMs");
  out.close_after = count(entry, "closeAfter");
  if (const auto* flag = entry.if_contains("corrupt"); flag && flag->is_bool())
    out.corrupt = flag->get_bool();
  return out;
}

}  // namespace runtime_releases

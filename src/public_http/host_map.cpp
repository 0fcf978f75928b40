/*
 * Turns the hosts file into a map from test names to loopback addresses. web_hosts reads the
 * setting once and hands the path to load_host_map, which reads the whole file and passes its text
 * to parse_host_map. Parsing is all or nothing: an error drops the entries already collected, and
 * load_host_map reports it and falls back to an empty map.
 */
#include "public_http/host_map.h"

#include "platform/env.h"
#include "platform/text.h"

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace zendrik::public_http {
namespace {

bool is_loopback(const http::IpAddress& address) {
  if (address.is_v4()) return address.bytes[0] == 127;
  return address == *http::IpAddress::parse("::1");
}

// Dot-separated labels of ASCII letters, digits and "-", the last "test".
bool is_test_name(std::string_view name) {
  if (!name.ends_with(".test")) return false;
  std::size_t label_length = 0;
  for (char c : name) {
    if (c == '.') {
      // A dot with nothing counted since the previous one means an empty label. The last label
      // needs no such check, because the suffix guarantees it is "test".
      if (label_length == 0) return false;
      label_length = 0;
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
      ++label_length;
    } else {
      return false;
    }
  }
  return true;
}

// The line's fields split at spaces and tabs.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    // "\r" is a separator too, so files with CRLF line ends parse the same way.
    std::size_t start = line.find_first_not_of(" \t\r", at);
    if (start == std::string_view::npos) break;
    std::size_t end = line.find_first_of(" \t\r", start);
    if (end == std::string_view::npos) end = line.size();
    fields.push_back(line.substr(start, end - start));
    at = end;
  }
  return fields;
}

}  // namespace

[[nodiscard]] std::expected<HostMap, std::string> parse_host_map(std::string_view text) {
  HostMap map;
  std::size_t number = 0;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline empties the text, which ends the loop after that line is
    // handled.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Counted before blank and comment lines are skipped, so error messages give the line's real
    // position in the file.
    ++number;
    line = line.substr(0, line.find('#'));
    auto fields = fields_of(line);
    if (fields.empty()) continue;
    if (fields.size() != 2) {
      return std::unexpected(fmt::format("line {}: expected \"<name> <address>\"", number));
    }
    // Lowering first makes the duplicate check blind to case: "A.test" and "a.test" clash.
    std::string name = platform::ascii_lower(fields[0]);
    if (!is_test_name(name)) {
      return std::unexpected(fmt::format("line {}: {} is not a name under .test", number, name));
    }
    auto address = http::IpAddress::parse(fields[1]);
    if (!address || !is_loopback(*address)) {
      return std::unexpected(
          fmt::format("line {}: {} is not a loopback address", number, fields[1]));
    }
    // emplace leaves an existing entry alone and reports false, which is how a repeated name is
    // noticed.
    if (!map.emplace(name, *address).second) {
      return std::unexpected(fmt::format("line {}: {} is listed twice", number, name));
    }
  }
  return map;
}

HostMap load_host_map(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::expected<HostMap, std::string> map =
      in.bad() || !in.is_open() ? std::unexpected(std::string("the file cannot be read"))
                                : parse_host_map(text.str());
  if (map) return std::move(*map);
  fmt::print(stderr, "zendrik: {} {} is ignored: {}\n", kHostsFileSetting, path.string(),
             map.error());
  return {};
}

std::shared_ptr<const HostMap> web_hosts() {
  // Read once: a value fixed for the process's life, never written again.
  static const std::shared_ptr<const HostMap> hosts = [] {
    auto path = platform::env_value(kHostsFileSetting);
    // An unset variable still yields a map object, so the shared pointer is not null.
    return std::make_shared<const HostMap>(path ? load_host_map(*path) : HostMap{});
  }();
  return hosts;
}

}  // namespace zendrik::public_http

/*
 * Appends labelled entries to a log file while a marker exists, and renders JSON in a readable
 * form for them. debug_log tests the marker itself, so callers need debug_log_enabled only to
 * avoid building costly text in vain. Nothing is remembered between calls.
 */
#include "giga_proxy/debug_log.h"

#include "giga_proxy/answer.h"
#include "lib/json.h"
#include "platform/env.h"
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zendrik::giga_proxy {
namespace json = boost::json;

namespace {

// `depth` is the level of the value's closing bracket; its members go one level deeper. The
// opening bracket stays on the current line, so {"a":[1]} puts 1 behind four spaces and "]" behind
// two. No line feed follows the last bracket.
void write_pretty(const json::value& value, std::string& out, std::size_t depth) {
  auto indent = [&](std::size_t level) {
    out += '\n';
    out.append(level * 2, ' ');
  };
  if (const json::object* object = value.if_object()) {
    if (object->empty()) {
      out += "{}";
      return;
    }
    out += '{';
    bool first = true;
    for (const auto& member : *object) {
      if (!first) out += ',';
      first = false;
      indent(depth + 1);
      out += to_json_string(member.key());
      out += ": ";
      write_pretty(member.value(), out, depth + 1);
    }
    indent(depth);
    out += '}';
  } else if (const json::array* array = value.if_array()) {
    if (array->empty()) {
      out += "[]";
      return;
    }
    out += '[';
    bool first = true;
    for (const json::value& element : *array) {
      if (!first) out += ',';
      first = false;
      indent(depth + 1);
      write_pretty(element, out, depth + 1);
    }
    indent(depth);
    out += ']';
  } else {
    out += to_json(value);
  }
}

}  // namespace

std::filesystem::path debug_folder() {
  auto home = platform::env_raw("HOME");
  std::filesystem::path base = home && !home->empty() ? std::filesystem::path(*home) : ".";
  return base / ".kavorent";
}

bool debug_log_enabled() {
  struct stat info {};
  return ::stat((debug_folder() / "giga-debug").c_str(), &info) == 0;
}

void debug_log(std::string_view label, std::string_view text) {
  std::filesystem::path folder = debug_folder();
  struct stat info {};
  if (::stat((folder / "giga-debug").c_str(), &info) != 0) return;
  platform::UniqueFd fd(::open((folder / "giga-debug.log").c_str(),
                               O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return;
  std::string entry = fmt::format("=== {} {}\n{}\n", label, now_ms(), text);
  // write may take only part of the entry, so the rest is offered again. A signal just repeats the
  // call; another error gives up and leaves the entry cut short.
  std::string_view rest = entry;
  while (!rest.empty()) {
    ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string pretty_json(const json::value& value) {
  std::string out;
  write_pretty(value, out, 0);
  return out;
}

}  // namespace zendrik::giga_proxy

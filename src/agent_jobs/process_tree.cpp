/*
 * Tells whether a recorded process is still the same one, and ends the recorded processes of a
 * job. A pid leads to its stat line and the boot id under /proc, which become an identity object
 * that is compared as a whole with the recorded one. ProcessTree repeats that comparison right
 * before it signals, because a pid may have passed to another process since the record was made.
 * An identity that cannot be read counts as no match, so nothing is sent then.
 */
#include "agent_jobs/process_tree.h"

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

#include "platform/text.h"

namespace zendrik::agent_job_process {

namespace json = boost::json;

namespace {

constexpr std::size_t kBirthField = 20;  // counted from 1 after the last ")"

// Reads to the end of the stream instead of asking for a size first, since files under /proc
// report a size of 0.
[[nodiscard]] std::expected<std::string, std::string> read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + path);
  std::string text{std::istreambuf_iterator<char>(in), {}};
  if (in.bad()) return std::unexpected("cannot read " + path);
  return text;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The "pid" of an identity when it is an unsigned integer of 32 bits.
std::optional<std::uint32_t> pid_of(const json::value& value) {
  const json::object* object = value.if_object();
  if (!object) return std::nullopt;
  const json::value* pid = object->if_contains("pid");
  if (!pid) return std::nullopt;
  // Boost.JSON keeps integers as either int64 or uint64: parsed small numbers arrive as int64,
  // while a pid stored from a uint32_t is uint64. Both are accepted, and 4294967296 or -1 gives no
  // pid.
  if (pid->is_uint64()) {
    if (pid->get_uint64() > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(pid->get_uint64());
  }
  if (pid->is_int64()) {
    if (pid->get_int64() < 0 || pid->get_int64() > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(pid->get_int64());
  }
  return std::nullopt;
}

// Whether the process `pid` is, right now, the one `recorded` names.
bool still_is(std::uint32_t pid, const json::value& recorded) {
  auto now = identity(pid);
  // Boost.JSON compares objects without regard to member order and int64 with uint64 by value, so
  // a parsed record can equal a fresh identity. An extra or missing member makes them differ.
  return now && json::value(std::move(*now)) == recorded;
}

}  // namespace

[[nodiscard]] std::expected<json::object, std::string> identity_from(
    std::uint32_t pid, std::string_view stat_text, std::string_view boot_id_text) {
  // The command name stands in parentheses and may itself hold spaces and ")", so fields are
  // counted only after the last one. In "42 (a) b) S 1" the first field is "S".
  const std::size_t close = stat_text.rfind(')');
  if (close == std::string_view::npos)
    return std::unexpected("process stat without a command name");
  std::string_view rest = stat_text.substr(close + 1);
  std::size_t field = 0;
  std::size_t at = 0;
  while (at < rest.size()) {
    while (at < rest.size() && is_space(rest[at])) ++at;
    if (at == rest.size()) break;
    const std::size_t start = at;
    while (at < rest.size() && !is_space(rest[at])) ++at;
    if (++field == kBirthField) {
      return json::object{{"birth", rest.substr(start, at - start)},
                          {"boot", platform::trim(boot_id_text)},
                          {"pid", pid}};
    }
  }
  return std::unexpected("process stat too short");
}

[[nodiscard]] std::expected<json::object, std::string> identity(std::uint32_t pid) {
  auto boot = read_text("/proc/sys/kernel/random/boot_id");
  if (!boot) return std::unexpected(boot.error());
  auto stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::unexpected(stat.error());
  if (!platform::is_valid_utf8(*stat)) return std::unexpected("process stat is not UTF-8");
  return identity_from(pid, *stat, *boot);
}

bool still_running(const json::value& recorded) {
  const auto pid = pid_of(recorded);
  return pid && still_is(*pid, recorded);
}

ProcessTree ProcessTree::from_record(const json::object& record) {
  ProcessTree tree;
  if (const json::value* children = record.if_contains("children");
      children && children->is_array()) {
    for (const json::value& child : children->get_array()) {
      // The key comes from the child's own "pid", which lets observe and terminate pass key and
      // value to still_is as a matching pair.
      if (auto pid = pid_of(child)) tree.children.insert_or_assign(*pid, child);
    }
  }
  // Without an "identity" the member stays null, pid_of then finds no pid, and terminate leaves
  // the group alone.
  if (const json::value* identity = record.if_contains("identity")) tree.identity = *identity;
  if (const json::value* scope = record.if_contains("processScope")) tree.scope = *scope;
  return tree;
}

void ProcessTree::observe() {
  std::erase_if(children, [](const auto& child) { return !still_is(child.first, child.second); });
}

json::array ProcessTree::snapshot() const {
  // The map is ordered by pid already, and every key came from the value's
  // own "pid".
  json::array out;
  out.reserve(children.size());
  for (const auto& [pid, value] : children) out.push_back(value);
  return out;
}

void ProcessTree::terminate() const {
  // Pids 0 and 1 are refused because killpg(0) would hit the caller's own group and 1 is init. The
  // pid serves as the group id, which holds because the main process leads its group.
  if (auto pid = pid_of(identity); pid && *pid > 1 && still_is(*pid, identity)) {
    (void)::killpg(static_cast<pid_t>(*pid), SIGKILL);
  }
  for (const auto& [pid, value] : children) {
    if (pid > 1 && still_is(pid, value)) (void)::kill(static_cast<pid_t>(pid), SIGKILL);
  }
}

bool ProcessTree::wait_stopped() {
  const auto deadline = std::chrono::steady_clock::now() + kStopWait;
  bool previous_clear = false;
  for (;;) {
    observe();
    terminate();
    // Only children are checked here, not the main process. Even an empty map takes two passes, so
    // success comes after one kStopPass pause at the earliest.
    const bool clear = std::none_of(children.begin(), children.end(), [](const auto& child) {
      return still_is(child.first, child.second);
    });
    if (clear && previous_clear) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    previous_clear = clear;
    std::this_thread::sleep_for(kStopPass);
  }
}

}  // namespace zendrik::agent_job_process

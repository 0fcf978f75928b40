// Who a process is, beyond its reusable id, and the processes of one
// background job.
//
// A process's identity is its id, its start time in clock ticks after boot
// ("birth") and the boot id ("boot"): a reused id has another birth, and
// after a reboot every boot differs. Nothing here signals a process whose
// identity no longer matches the one recorded for it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace zendrik::agent_job_process {

// {"birth", "boot", "pid"} of the live (or not yet reaped) process `pid`, or
// why it cannot be read.
[[nodiscard]] std::expected<boost::json::object, std::string> identity(std::uint32_t pid);

// The identity read from the text of /proc/PID/stat and the boot id file:
// the 20th white-space-separated field after the stat line's last ")" is
// the birth.
[[nodiscard]] std::expected<boost::json::object, std::string> identity_from(
    std::uint32_t pid, std::string_view stat_text, std::string_view boot_id_text);

// Whether the process that `recorded` (an identity object) names exists now
// with that very identity.
bool still_running(const boost::json::value& recorded);

// How long wait_stopped waits at most, and the pause between its passes.
inline constexpr std::chrono::seconds kStopWait{2};
inline constexpr std::chrono::milliseconds kStopPass{10};

// The processes of one job: its main process (leader of a group of its own),
// how its descendants are contained, and the other processes it knows.
struct ProcessTree {
  boost::json::value identity;  // null when the record holds none
  boost::json::value scope;     // the record's "processScope", or null
  std::map<std::uint32_t, boost::json::value> children;

  // The tree a record describes: "identity", "processScope" and the
  // "children" whose "pid" fits 32 bits (a later entry for the same pid
  // replaces an earlier one; other entries are skipped).
  static ProcessTree from_record(const boost::json::object& record);

  // Drops the children that are gone or are now someone else.
  void observe();
  // The children's identities ordered by pid, for the record's "children".
  boost::json::array snapshot() const;
  // SIGKILL to the main process's group and to every child, each only while
  // its identity still matches.
  void terminate() const;
  // Observes and terminates until two passes kStopPass apart find no child
  // left; false when kStopWait passes first.
  bool wait_stopped();
};

}  // namespace zendrik::agent_job_process

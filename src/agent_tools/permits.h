// One-time permits: the user's approval of one exact shell command, or of
// one exact background job request, handed out while the interface shows
// it and spent by the first attempt to use it, whether that attempt
// succeeds or not.
//
// Command permits are 43-character URL-safe base64 texts of 32 random
// bytes that expire on the monotonic clock; job permits are "job-permit-"
// and 64 hexadecimal digits, expiring in milliseconds since the epoch. Both
// live 90 seconds, at most 64 of each kind are outstanding, and expired
// ones are dropped lazily (command permits on issue and consume, job
// permits on issue). Each store takes its clock, so tests need not wait.
#pragma once

#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "agent_sandbox/sandbox.h"
#include "lib/guarded.h"
#include "lib/monotonic_clock.h"

namespace zendrik {
class StateRegistry;
}

namespace zendrik::agent_tools {

namespace text {
inline constexpr std::string_view kCommandEmptyOrLong = "пустая или слишком длинная команда";
inline constexpr std::string_view kCommandPermitUnavailable = "разрешение команды недоступно";
inline constexpr std::string_view kTooManyCommandPermits =
    "слишком много ожидающих разрешений команд";
inline constexpr std::string_view kPermitRequired =
    "команда не запущена: требуется отдельное подтверждение доступа к системной оболочке";
inline constexpr std::string_view kPermitMissing =
    "разрешение команды отсутствует или уже использовано";
inline constexpr std::string_view kPermitExpired =
    "разрешение команды истекло: подтвердите команду снова";
inline constexpr std::string_view kCommandChanged =
    "команда или папка изменились: подтвердите команду снова";
inline constexpr std::string_view kJobPermissionUnavailable = "job_permission_unavailable";
inline constexpr std::string_view kJobPermissionLimit = "job_permission_limit";
inline constexpr std::string_view kJobPermissionRequired = "job_permission_required";
inline constexpr std::string_view kJobPermissionChanged = "job_permission_changed";
}  // namespace text

inline constexpr std::chrono::seconds kPermitLifetime{90};
inline constexpr std::size_t kMaxOutstandingPermits = 64;
inline constexpr std::uint64_t kDefaultCommandTimeout = 120;
inline constexpr std::uint64_t kMinCommandTimeout = 5;
inline constexpr std::uint64_t kMaxCommandTimeout = 900;
inline constexpr std::string_view kJobPermitPrefix = "job-permit-";

using MonotonicClock = ::zendrik::MonotonicClock;
using WallClock = std::function<std::chrono::system_clock::time_point()>;

// What a command permit binds: the canonical project folder, the command
// trimmed of white space at both ends (1 to 131,072 bytes, no NUL) and the
// time-out (120 s when none is given, else held within 5..900 s).
[[nodiscard]] std::expected<agent_sandbox::ApprovedCommand, std::string> command_binding(
    std::string_view path, std::string_view command, std::optional<std::uint64_t> timeout);

class AgentCommandAccessState {
 public:
  static constexpr std::string_view kStateName = "AgentCommandAccessState";
  struct Permit {
    agent_sandbox::ApprovedCommand approved;
    std::chrono::steady_clock::time_point expires;
  };
  using Permits = std::unordered_map<std::string, Permit>;

  explicit AgentCommandAccessState(MonotonicClock clock = std::chrono::steady_clock::now)
      : clock_(std::move(clock)) {}

  // A new permit for exactly this command in this folder.
  [[nodiscard]] std::expected<std::string, std::string> issue(std::string_view path,
                                                              std::string_view command,
                                                              std::optional<std::uint64_t> timeout);
  // Spends the permit, then checks that it is live and was issued for this
  // request; the approved command when it was.
  [[nodiscard]] std::expected<agent_sandbox::ApprovedCommand, std::string> consume(
      const std::optional<std::string>& permit, std::string_view path, std::string_view command,
      std::optional<std::uint64_t> timeout);

  Guarded<Permits> permits;

 private:
  MonotonicClock clock_;
};

class AgentJobState {
 public:
  static constexpr std::string_view kStateName = "AgentJobState";
  struct Permit {
    std::uint64_t expires_ms = 0;
    boost::json::value request;
  };
  using Permits = std::unordered_map<std::string, Permit>;

  explicit AgentJobState(WallClock clock = std::chrono::system_clock::now)
      : clock_(std::move(clock)) {}

  // A new permit for a request that passes the job request rules, bound to
  // the request exactly as received.
  [[nodiscard]] std::expected<std::string, std::string> issue(const boost::json::value& request);
  // Spends the permit; success only while it is live and the presented
  // request equals the approved one exactly.
  [[nodiscard]] std::expected<void, std::string> consume(std::string_view permit,
                                                         const boost::json::value& presented);

  Guarded<Permits> permits;

 private:
  // Milliseconds since the epoch; 0 for a clock before it.
  std::uint64_t now_ms() const;
  WallClock clock_;
};

// Registers AgentCommandAccessState and AgentJobState, in that order.
void register_states(StateRegistry& states);

}  // namespace zendrik::agent_tools

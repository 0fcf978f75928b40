/*
 * Issues and spends single-use permits held in two maps, each behind its own lock. Both issue
 * methods validate the request first, then drop expired entries, and only then compare the map's
 * size with the limit, so stale permits take up no places. Both consume methods erase the entry
 * before judging it, so a failed attempt cannot be repeated with the same permit. Command permits
 * compare a normalised folder, text and time-out, while job permits compare the JSON as received.
 */
#include "agent_tools/permits.h"

#include <algorithm>
#include <memory>

#include "agent_tools/job_request.h"
#include "agent_tools/json_equal.h"
#include "lib/state_registry.h"
#include "platform/random.h"
#include "platform/text.h"
#include "workbench/paths.h"

namespace zendrik::agent_tools {

namespace json = boost::json;
using agent_sandbox::ApprovedCommand;

namespace {

std::unexpected<std::string> refuse(std::string_view text) {
  return std::unexpected(std::string(text));
}

bool same_binding(const ApprovedCommand& a, const ApprovedCommand& b) {
  return a.project_folder == b.project_folder && a.command_text == b.command_text &&
         a.timeout_seconds == b.timeout_seconds;
}

}  // namespace

// Both issue and consume build their binding here, so differences that normalising removes do not
// spoil a permit: " ls " with a time-out of 2 and "ls" with 5 bind alike, as do no time-out and
// 120.
[[nodiscard]] std::expected<ApprovedCommand, std::string> command_binding(
    std::string_view path, std::string_view command, std::optional<std::uint64_t> timeout) {
  auto folder = workbench::project_dir(path);
  if (!folder) return std::unexpected(std::move(folder.error()));
  const std::string_view trimmed = platform::trim(command);
  // The size is taken after trimming, so outer white space does not count towards the limit.
  if (trimmed.empty() || trimmed.size() > kMaxCommandBytes ||
      trimmed.find('\0') != std::string_view::npos)
    return refuse(text::kCommandEmptyOrLong);
  const std::uint64_t seconds = timeout
                                    ? std::clamp(*timeout, kMinCommandTimeout, kMaxCommandTimeout)
                                    : kDefaultCommandTimeout;
  return ApprovedCommand{std::move(*folder), std::string(trimmed), seconds};
}

[[nodiscard]] std::expected<std::string, std::string> AgentCommandAccessState::issue(
    std::string_view path, std::string_view command, std::optional<std::uint64_t> timeout) {
  auto approved = command_binding(path, command, timeout);
  if (!approved) return std::unexpected(std::move(approved.error()));
  auto held = permits.lock();
  if (!held) return refuse(text::kCommandPermitUnavailable);
  Permits& map = **held;
  const auto now = clock_();
  // An entry expiring exactly now is already dead: a permit issued at t is refused from t + 90 s
  // on.
  std::erase_if(map, [&](const auto& entry) { return entry.second.expires <= now; });
  if (map.size() >= kMaxOutstandingPermits) return refuse(text::kTooManyCommandPermits);
  std::string permit;
  // emplace leaves an existing key untouched, so a repeated text would hand out a permit bound to
  // another command.
  do {
    permit = platform::base64_url_random(32);
  } while (map.contains(permit));
  map.emplace(permit, Permit{std::move(*approved), now + kPermitLifetime});
  return permit;
}

[[nodiscard]] std::expected<ApprovedCommand, std::string> AgentCommandAccessState::consume(
    const std::optional<std::string>& permit, std::string_view path, std::string_view command,
    std::optional<std::uint64_t> timeout) {
  if (!permit || permit->empty()) return refuse(text::kPermitRequired);
  // Moved out of the map so that the folder is resolved and compared after the lock is released.
  Permit spent;
  {
    auto held = permits.lock();
    if (!held) return refuse(text::kCommandPermitUnavailable);
    Permits& map = **held;
    auto found = map.find(*permit);
    if (found == map.end()) return refuse(text::kPermitMissing);
    spent = std::move(found->second);
    map.erase(found);
    // The sweep comes after the permit was taken out; the other way round an expired permit would
    // be reported as missing, not as expired.
    const auto now = clock_();
    std::erase_if(map, [&](const auto& entry) { return entry.second.expires <= now; });
    if (spent.expires <= now) return refuse(text::kPermitExpired);
  }
  auto presented = command_binding(path, command, timeout);
  if (!presented) return std::unexpected(std::move(presented.error()));
  if (!same_binding(spent.approved, *presented)) return refuse(text::kCommandChanged);
  return std::move(spent.approved);
}

std::uint64_t AgentJobState::now_ms() const {
  const auto since =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_().time_since_epoch());
  // A negative count cast to unsigned would become a huge time, and every permit would look
  // expired.
  return since.count() > 0 ? static_cast<std::uint64_t>(since.count()) : 0;
}

[[nodiscard]] std::expected<std::string, std::string> AgentJobState::issue(
    const json::value& request) {
  // The validated form serves only as a check and is dropped; the permit stores a copy of the raw
  // request.
  auto valid = job_request(request);
  if (!valid) return std::unexpected(std::move(valid.error()));
  auto held = permits.lock();
  if (!held) return refuse(text::kJobPermissionUnavailable);
  Permits& map = **held;
  const std::uint64_t now = now_ms();
  std::erase_if(map, [&](const auto& entry) { return entry.second.expires_ms <= now; });
  if (map.size() >= kMaxOutstandingPermits) return refuse(text::kJobPermissionLimit);
  std::string permit;
  do {
    permit = std::string(kJobPermitPrefix) + platform::random_hex(32);
  } while (map.contains(permit));
  const auto lifetime_ms =
      static_cast<std::uint64_t>(std::chrono::milliseconds(kPermitLifetime).count());
  map.emplace(permit, Permit{now + lifetime_ms, request});
  return permit;
}

[[nodiscard]] std::expected<void, std::string> AgentJobState::consume(
    std::string_view permit, const json::value& presented) {
  auto held = permits.lock();
  if (!held) return refuse(text::kJobPermissionUnavailable);
  Permits& map = **held;
  auto found = map.find(std::string(permit));
  if (found == map.end()) return refuse(text::kJobPermissionRequired);
  const Permit spent = std::move(found->second);
  map.erase(found);
  // Expiry and a changed request share one refusal. Nothing is swept here, so an expired permit
  // answers "changed" while it is still in the map and "required" once an issue has dropped it.
  if (now_ms() < spent.expires_ms && json_equal(spent.request, presented)) return {};
  return refuse(text::kJobPermissionChanged);
}

void register_states(StateRegistry& states) {
  states.manage(std::make_shared<AgentCommandAccessState>());
  states.manage(std::make_shared<AgentJobState>());
}

}  // namespace zendrik::agent_tools

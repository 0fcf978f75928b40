// The payload gate: which kernel payloads the interface may send to the
// engine. A payload passes when it is an object naming one of the 45 kernel
// commands, carries only that command's keys, passes the command's value
// checks and its scope check, and serialises to at most 4 MiB of compact
// JSON. The first failing check decides the answer; its text is returned
// unchanged and the payload is never modified. Safe from any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include <boost/json/fwd.hpp>

namespace zendrik::agent_kernel {

// The largest compact JSON form a payload may have; that size passes.
inline constexpr std::size_t kMaxPayloadBytes = 4'194'304;

[[nodiscard]] std::expected<void, std::string> validate(const boost::json::value& payload);

// The length of the payload's compact JSON text as the program's writer
// (to_json / to_sorted_json, which differ only in member order) writes it,
// counted without building the text; doubles are measured by the writer
// itself. Tests hold it equal to to_json(payload).size().
std::size_t compact_json_size(const boost::json::value& payload);

}  // namespace zendrik::agent_kernel

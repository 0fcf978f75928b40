// The "hang" mode's listener: accepts connections on 127.0.0.1 and ::1 and
// never reads or answers, keeping every connection open, so a client sees a
// runtime that took its request and went silent.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace zendrik::runtime_stand_in {

class LogLines;

// Binds both addresses and starts a detached accept thread for each. An
// IPv4 failure is an error; an IPv6 failure is only reported.
std::expected<void, std::string> start_hang_listeners(std::uint16_t port, LogLines& log);

}  // namespace zendrik::runtime_stand_in

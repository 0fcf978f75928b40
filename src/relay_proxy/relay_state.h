// The relay's process-wide state: the registered providers, the port of its
// one loopback server, the numbering of its requests and the writer of its
// log. Start-up registers it once
// (register_states in registration.h); the server's threads hold it by
// shared_ptr, so it lives as long as they do.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lib/guarded.h"
#include "relay_proxy/log_file.h"

namespace zendrik::relay_proxy {

using UpstreamMap = std::unordered_map<std::string, std::string>;

struct RelayState {
  static constexpr std::string_view kStateName = "RelayState";
  // id -> base; entries are never removed.
  Guarded<UpstreamMap> upstreams;
  // Empty until the listener is bound; never cleared. Its lock is held for
  // the whole start, so concurrent first registrations start one server.
  Guarded<std::optional<std::uint16_t>> port;
  // Numbers the requests the relay serves (the log's transport ids).
  std::atomic<std::uint64_t> request_sequence{0};
  LogWriter log;
};

}  // namespace zendrik::relay_proxy

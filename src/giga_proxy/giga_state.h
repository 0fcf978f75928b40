// The GigaChat proxy's process-wide state: the listeners started so far (one
// per upstream base), the HTTP client they share and their token cache.
// Start-up registers it once (register_states in proxy.h); the listeners'
// threads hold it by shared_ptr, so it lives as long as they do.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "giga_proxy/tokens.h"
#include "lib/guarded.h"

namespace zendrik::http {
class Client;
}

namespace zendrik::giga_proxy {

struct Listeners {
  std::shared_ptr<const http::Client> client;               // built with the first listener
  std::map<std::string, std::uint16_t, std::less<>> ports;  // upstream -> its listener
};

struct GigaProxyState {
  static constexpr std::string_view kStateName = "GigaProxyState";
  // Held for the whole check-and-start, so concurrent first calls for one
  // upstream start one listener.
  Guarded<Listeners> listeners;
  TokenCache tokens;
};

}  // namespace zendrik::giga_proxy

// A loopback TCP port for a server a test starts later by number (a
// stand-in, a callback listener, the product's own runtime).
#pragma once

#include <cstdint>

namespace zendrik::test {

// A port nothing is bound to right now on 127.0.0.1, nor on ::1 when the
// machine has IPv6. It is picked below the range the kernel hands out by
// itself (ip_local_port_range: every bind to port 0 and every outgoing
// connection), so that between this answer and the server's bind no other
// test can take it by binding port 0 or connecting somewhere; only one that
// names the same port itself could.
std::uint16_t free_loopback_port();

}  // namespace zendrik::test

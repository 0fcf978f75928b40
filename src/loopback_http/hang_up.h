// Whether the client of a loopback connection has gone away while the
// server is still busy with its request. The model proxies ask it whenever
// the connection turns readable while they wait for a provider, so a client
// that hangs up ends the provider's transfer at once, also while the
// provider sends nothing.
#pragma once

namespace zendrik::loopback_http {

// Reads and drops what the client sent after its request (a connection
// carries one request, so such bytes mean nothing); true once the client has
// closed its side or the connection has failed, false while it is open.
// Never blocks.
bool client_left(int connection);

}  // namespace zendrik::loopback_http

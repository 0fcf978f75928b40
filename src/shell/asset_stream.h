// The body stream of an app:// response: bytes already in memory, handed
// out at once. WebKit reads a scheme response 8 KiB at a time, starting each
// read from the previous one's callback. A GMemoryInputStream completes
// every asynchronous read on a later main-loop turn (a GTask returns on the
// next iteration), so a 3 MiB script took some 400 turns of a loop that
// also draws the window. This stream calls the callback directly, and goes
// back through the main loop only after kAssetReadsPerTurn reads in a row,
// so the stack stays shallow and other events still get their turn.
#pragma once

#include <gio/gio.h>

namespace zendrik::shell {

// Reads answered inside one main-loop turn before the next is deferred.
inline constexpr int kAssetReadsPerTurn = 64;

// A new stream over `bytes` (referenced, not copied), read from the start.
// Reads, synchronous or not, copy the next bytes; a cancelled read fails
// with G_IO_ERROR_CANCELLED.
GInputStream* asset_stream_new(GBytes* bytes);

}  // namespace zendrik::shell

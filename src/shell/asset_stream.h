// The body stream of an app:// response: bytes already in memory, handed
// out at once and in small pieces. WebKit reads a scheme response 8 KiB at a
// time, starting each read from the previous one's callback, and sends each
// read to the web process as one message.
// - A GMemoryInputStream completes every asynchronous read on a later
//   main-loop turn (a GTask returns on the next iteration), so a 213 KB
//   script took 27 turns of a loop that also draws the window. This stream
//   calls the callback directly, and goes back through the main loop only
//   after kAssetReadsPerTurn reads in a row, so the stack stays shallow and
//   other events still get their turn.
// - A message over 4 KiB does not travel inline: it gets a shared-memory
//   region of its own, created, mapped, faulted in and unmapped on both
//   sides, which cost more than the copy itself. Reads of at most
//   kAssetReadBytes keep every message inline: with them a page's fetch of
//   a 213 KB script takes about two thirds of the time it took with 8 KiB
//   reads, though there are twice as many.
#pragma once

#include <gio/gio.h>

namespace zendrik::shell {

// Reads answered inside one main-loop turn before the next is deferred.
inline constexpr int kAssetReadsPerTurn = 64;

// The most one read hands out: under WebKit's 4 KiB inline message size,
// with room for the message's own fields.
inline constexpr gsize kAssetReadBytes = 3584;

// A new stream over `bytes` (referenced, not copied), read from the start.
// Reads, synchronous or not, copy the next bytes (at most kAssetReadBytes);
// a cancelled read fails with G_IO_ERROR_CANCELLED.
GInputStream* asset_stream_new(GBytes* bytes);

}  // namespace zendrik::shell

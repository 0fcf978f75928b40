#pragma once

namespace zendrik::platform {

// Makes a write past the file-size limit (RLIMIT_FSIZE, set by a shell's
// `ulimit -f` or a session policy) fail with EFBIG instead of ending the
// whole program with SIGXFSZ, so that each writer answers its own error and
// the atomic writers leave the old file whole. Called at start-up, before
// any thread. Children get every signal back at its default when spawned.
void ignore_file_size_signal();

// Makes a write to a pipe or socket whose reader has gone fail with EPIPE
// instead of ending this process with SIGPIPE. The one place that sets
// SIGPIPE's disposition: start-up calls it before any thread, and so does
// whatever writes into a child's input or a peer's socket, because tools
// and tests reach those writers without the application's start-up.
// Process-wide and idempotent; children get SIGPIPE back at its default.
void ignore_sigpipe();

}  // namespace zendrik::platform

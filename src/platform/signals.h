#pragma once

namespace zendrik::platform {

// Makes a write past the file-size limit (RLIMIT_FSIZE, set by a shell's
// `ulimit -f` or a session policy) fail with EFBIG instead of ending the
// whole program with SIGXFSZ, so that each writer answers its own error and
// the atomic writers leave the old file whole. Called at start-up, before
// any thread. Children get every signal back at its default when spawned.
void ignore_file_size_signal();

}  // namespace zendrik::platform

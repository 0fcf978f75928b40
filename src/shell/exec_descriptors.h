// The descriptor step of a restart: nothing but standard input, output and
// error may cross into the new process image.
#pragma once

namespace zendrik::shell {

// Closes every descriptor above 2 with close_range. Where the kernel lacks
// it (before Linux 5.9, or a seccomp filter refuses it), every descriptor
// above 2 is marked close-on-exec instead: those listed in /proc/self/fd,
// or, without /proc, each one up to the descriptor limit. Call it just
// before exec, with no other thread opening descriptors it relies on.
void close_descriptors_for_exec();

}  // namespace zendrik::shell

/*
 * Keeps descriptors above 2 out of the next process image, closing them directly where possible
 * and otherwise marking them close-on-exec.
 */
#include "shell/exec_descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace zendrik::shell {
namespace {

void mark_cloexec(int fd) {
  // Fails for a number that is not open, which lets the last fallback try every number.
  const int flags = fcntl(fd, F_GETFD);
  if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace

void close_descriptors_for_exec() {
  if (close_range(3, ~0U, 0) == 0) return;
  if (DIR* dir = opendir("/proc/self/fd")) {
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
      const int fd = std::atoi(entry->d_name);
      // "." and ".." convert to 0 and are skipped here; the listing's own descriptor is left to
      // closedir.
      if (fd > 2 && fd != own) mark_cloexec(fd);
    }
    closedir(dir);
    return;
  }
  const long limit = sysconf(_SC_OPEN_MAX);
  for (long fd = 3; fd < (limit > 0 ? limit : 1024); ++fd) mark_cloexec(static_cast<int>(fd));
}

}  // namespace zendrik::shell

// Runs a test body as an unprivileged user, for checks that refuse root and
// for Bubblewrap, which needs an unprivileged user namespace.
//
// The body runs in a forked child of the test process that leaves every
// group and takes the uid and gid `kUnprivilegedId` (setgroups, setresgid,
// setresuid), with HOME and TMPDIR inside a fresh folder owned by that user
// (XDG_* folders unset) and the working folder at HOME. Fixtures that need
// root (a mount, root-owned files) are made by `as_root`, which runs in the
// same child before the drop, inside a private mount namespace so mounts
// never reach the host. A caller that is not root (a developer's own
// account) runs the body as itself, and cannot have root-only fixtures.
//
// The child's gtest failures are printed where they happen; the call
// answers whether the body finished without one.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>

namespace zendrik::test {

inline constexpr uid_t kUnprivilegedId = 65534;

struct UnprivilegedUser {
  uid_t uid = kUnprivilegedId;  // the caller's own ids when it is not root
  gid_t gid = kUnprivilegedId;
  std::filesystem::path base;  // owned by the user, mode 0755; removed afterwards
  std::filesystem::path home;  // base/home
  std::filesystem::path tmp;   // base/tmp
};

using UnprivilegedBody = std::function<void(const UnprivilegedUser&)>;

// True when the body ran to its end without a test failure.
bool run_unprivileged(const UnprivilegedBody& body, const UnprivilegedBody& as_root = {});

}  // namespace zendrik::test

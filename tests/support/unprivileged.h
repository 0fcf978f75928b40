// Runs a test body as an unprivileged user, for checks that refuse root and
// for Bubblewrap, which needs an unprivileged user namespace.
//
// As root, the body runs in a forked child of the test process that leaves
// every group and takes the uid and gid of the test account (setgroups,
// setresgid, setresuid): "zendrik-test", or the account ZENDRIK_TEST_ACCOUNT
// names, which scripts/setup makes as root. HOME and TMPDIR lie inside a
// fresh folder owned by that user (XDG_* folders unset) and the working
// folder is HOME. A missing account, or a clone the account cannot reach
// (run the tests through scripts/ctest or scripts/test, which open the way),
// fails the test with the reason: it never passes without the body. Fixtures that need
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
#include <optional>

namespace zendrik::test {

// The test account's uid and gid, looked up once; nullopt (with a test
// failure naming the account) when it does not exist.
struct AccountIds {
  uid_t uid;
  gid_t gid;
};
std::optional<AccountIds> test_account();

struct UnprivilegedUser {
  uid_t uid = 0;  // the test account's ids, the caller's own when it is not root
  gid_t gid = 0;
  std::filesystem::path base;  // owned by the user, mode 0755; removed afterwards
  std::filesystem::path home;  // base/home
  std::filesystem::path tmp;   // base/tmp
};

using UnprivilegedBody = std::function<void(const UnprivilegedUser&)>;

// True when the body ran to its end without a test failure.
bool run_unprivileged(const UnprivilegedBody& body, const UnprivilegedBody& as_root = {});

}  // namespace zendrik::test

#!/usr/bin/env bash
# Runs a command as the unprivileged test account when called as root, and
# as the caller otherwise:
#
#   as-test-account.sh command [args...]
#
# What refuses root (the command sandbox, the job runner) or needs a folder
# its user cannot write must run as an ordinary user; CI runs everything as
# root. The account is "zendrik-test" (ZENDRIK_TEST_ACCOUNT names another);
# scripts/setup makes it as root: a system account without a login shell or
# a password. The command gets a fresh HOME and TMPDIR the account owns
# (removed afterwards), the caller's other variables without root's session
# (bus, display, runtime folder), and the account's own groups only.
#
# The account must reach the clone: where a folder on the way is closed to
# it (a clone in root's home), scripts/test and scripts/ctest open the way
# in a mount namespace of their own. Without that the command is not run:
# this fails and says why, never skips.
set -uo pipefail

if [ "$(id -u)" -ne 0 ]; then
  exec "$@"
fi

account=${ZENDRIK_TEST_ACCOUNT:-zendrik-test}
if ! getent passwd "$account" >/dev/null; then
  echo "as-test-account: the test account \"$account\" does not exist; scripts/setup makes it when run as root" >&2
  exit 1
fi
as_account=(setpriv --reuid="$account" --regid="$account" --init-groups --inh-caps=-all)

clone=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
if ! "${as_account[@]}" -- test -r "$clone/tests/support/as-test-account.sh"; then
  echo "as-test-account: the test account \"$account\" cannot read $clone: a folder on the way is closed to it (run the tests through scripts/test or scripts/ctest, which open the way), or the clone's files are not readable by others (clone it with umask 022)" >&2
  exit 1
fi

home=$(mktemp -d /tmp/zendrik-test-account-XXXXXX) || exit 1
mkdir "$home/tmp"
chown -R "$account:" "$home"
trap 'rm -rf "$home"' EXIT

"${as_account[@]}" -- env -u XDG_RUNTIME_DIR -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u XAUTHORITY \
  -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME \
  HOME="$home" TMPDIR="$home/tmp" USER="$account" LOGNAME="$account" "$@"

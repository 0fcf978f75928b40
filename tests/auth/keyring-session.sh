#!/bin/sh
# Runs a test program in a D-Bus session of its own, with fresh HOME and XDG
# folders (the keyring files go to $XDG_DATA_HOME/keyrings) and the site
# origin pointed at a closed loopback port, so nothing reaches the real site.
# The test starts gnome-keyring-daemon itself (tests/auth/keyring_fixture.h).
set -eu
tmp=$(mktemp -d "${TMPDIR:-/tmp}/zendrik-keyring.XXXXXX")
trap 'rm -rf "$tmp"' EXIT INT TERM
mkdir -p "$tmp/home" "$tmp/data" "$tmp/config" "$tmp/cache" "$tmp/state" "$tmp/runtime"
chmod 700 "$tmp/runtime"
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" \
  XDG_CACHE_HOME="$tmp/cache" XDG_STATE_HOME="$tmp/state" XDG_RUNTIME_DIR="$tmp/runtime"
export ZENDRIK_SITE_ORIGIN="http://127.0.0.1:1"
unset GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
dbus-run-session -- "$@"

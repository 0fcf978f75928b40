#!/usr/bin/env bash
# Runs a command under an X server and a session bus of its own:
#
#   with-display.sh [--screen WxHxD] [--no-bus] -- command [args...]
#
# Xvfb picks a free display number itself (-displayfd) and says which once
# it accepts clients, so any number of these run side by side without
# probing for numbers (xvfb-run -a) and racing each other for one. The
# server takes a cookie of its own (as xvfb-run gives it); DISPLAY and
# XAUTHORITY name it for the command, which runs in dbus-run-session unless
# --no-bus. The command's exit status is this script's; the server ends
# with it.
set -uo pipefail

screen="1920x1080x24"
bus=1
while [ $# -gt 0 ]; do
  case "$1" in
    --screen) screen=$2; shift 2 ;;
    --no-bus) bus=0; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "with-display: no command" >&2; exit 2; }

folder=$(mktemp -d "${TMPDIR:-/tmp}/zendrik-display-XXXXXX") || exit 1
server_pid=""
finish() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
  fi
  rm -rf "$folder"
}
trap finish EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# The server loads every cookie of its file whatever display the entry
# names; the entry for the real number is added once the number is known.
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
auth="$folder/Xauthority"
(umask 077 && : >"$auth") || exit 1
xauth -q -f "$auth" add ":0" . "$cookie" || exit 1

exec {numbers}< <(exec Xvfb -displayfd 1 -screen 0 "$screen" -nolisten tcp -auth "$auth" 2>"$folder/xvfb.log")
server_pid=$!
if ! read -r -u "$numbers" number || [ -z "$number" ]; then
  echo "with-display: Xvfb did not start:" >&2
  cat "$folder/xvfb.log" >&2
  exit 1
fi
xauth -q -f "$auth" add ":$number" . "$cookie" || exit 1
export DISPLAY=":$number" XAUTHORITY="$auth"

# WebKit draws into this display without accelerated compositing: on a
# virtual display it would composite through Mesa's software GL (llvmpipe
# threads in every web process), which costs a window test about three
# times the processor time of the plain software path. No test reads
# pixels; a caller may still ask for compositing (=0).
export WEBKIT_DISABLE_COMPOSITING_MODE=${WEBKIT_DISABLE_COMPOSITING_MODE:-1}

if [ "$bus" -eq 1 ]; then
  dbus-run-session -- "$@"
else
  "$@"
fi

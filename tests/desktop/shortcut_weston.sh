#!/bin/sh
# Runs the shortcut display test in a headless weston: its own runtime
# folder and socket, GDK on Wayland, no X display. Stops weston by its pid.
#   shortcut_weston.sh <test program> [arguments…]
set -u
runtime=$(mktemp -d)
chmod 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime"
weston --backend=headless-backend.so --socket=wayland-shortcuts --idle-time=0 \
  >"$runtime/weston.log" 2>&1 &
weston_pid=$!
tries=0
while [ ! -S "$runtime/wayland-shortcuts" ] && [ $tries -lt 100 ]; do
  sleep 0.1
  tries=$((tries + 1))
done
if [ ! -S "$runtime/wayland-shortcuts" ]; then
  echo "weston did not start:" >&2
  cat "$runtime/weston.log" >&2
  kill "$weston_pid" 2>/dev/null
  rm -rf "$runtime"
  exit 1
fi
env -u DISPLAY WAYLAND_DISPLAY=wayland-shortcuts GDK_BACKEND=wayland SHORTCUT_TEST_WAYLAND=1 "$@"
status=$?
kill "$weston_pid" 2>/dev/null
wait "$weston_pid" 2>/dev/null
rm -rf "$runtime"
exit $status

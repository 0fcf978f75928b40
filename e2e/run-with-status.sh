#!/bin/sh
# Stands in for the program under WebKitWebDriver and records what the
# driver cannot tell: the program's pid and its exit status.
#   ZENDRIK_E2E_BINARY  the program
#   ZENDRIK_E2E_RECORD  a folder: "pid" is written at start, "status" at
#                       exit; the program's standard error goes to "stderr"
"$ZENDRIK_E2E_BINARY" "$@" 2>>"$ZENDRIK_E2E_RECORD/stderr" &
child=$!
echo "$child" > "$ZENDRIK_E2E_RECORD/pid"
while :; do
  wait "$child"
  status=$?
  # wait returns early when this shell gets a signal; the child may live on.
  kill -0 "$child" 2>/dev/null || break
done
echo "$status" > "$ZENDRIK_E2E_RECORD/status"
exit "$status"

#!/bin/sh
# Stands in for the program under WebKitWebDriver and records what the
# driver cannot tell: the program's pid and its exit status.
#   ZENDRIK_E2E_BINARY  the program
#   ZENDRIK_E2E_RECORD  a folder: "pid" is written at start, "status" at
#                       exit; the program's standard error goes to "stderr"
# Each record file appears whole (written aside, then renamed), so a test
# that sees the file may read it at once.
record() {
  echo "$2" > "$ZENDRIK_E2E_RECORD/.$1"
  mv -f "$ZENDRIK_E2E_RECORD/.$1" "$ZENDRIK_E2E_RECORD/$1"
}
"$ZENDRIK_E2E_BINARY" "$@" 2>>"$ZENDRIK_E2E_RECORD/stderr" &
child=$!
record pid "$child"
while :; do
  wait "$child"
  status=$?
  # wait returns early when this shell gets a signal; the child may live on.
  kill -0 "$child" 2>/dev/null || break
done
record status "$status"
exit "$status"

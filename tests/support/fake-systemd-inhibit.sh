#!/bin/sh
# Stands in for systemd-inhibit in the keep-awake tests. Install it on PATH
# under the name systemd-inhibit. Settings (environment):
#   FAKE_INHIBIT_LOG   file that receives each run's arguments, one per line,
#                      then a line "--end--"; "<log>.help" counts --help runs,
#                      "<log>.status" gets "exit N" when the command ended
#   FAKE_INHIBIT_HELP  1: --help lists --no-ask-password
#   FAKE_INHIBIT_MODE  honest  run the trailing command, wait, pass its status on
#                      refuse  complain on stderr and exit 1
#                      silent  print nothing and sleep
#                      stubborn print the ready line, ignore the end of input and
#                               keep a grandchild in the group ("<log>.grandchild")
#                      wrong   print another first line, complain on stderr
PATH=/usr/bin:/bin
log=${FAKE_INHIBIT_LOG:?FAKE_INHIBIT_LOG is not set}

if [ "$1" = "--help" ]; then
  echo help >>"$log.help"
  echo "systemd-inhibit [OPTIONS...] COMMAND ..."
  echo "     --mode=MODE          One of block or delay"
  if [ "${FAKE_INHIBIT_HELP:-}" = 1 ]; then
    echo "     --no-ask-password    Do not attempt interactive authorization"
  fi
  exit 0
fi

for arg in "$@"; do printf '%s\n' "$arg"; done >>"$log"
echo "--end--" >>"$log"

case "${FAKE_INHIBIT_MODE:-honest}" in
  honest)
    while [ $# -gt 0 ] && [ "${1#--}" != "$1" ]; do shift; done
    "$@"
    status=$?
    echo "exit $status" >>"$log.status"
    exit $status
    ;;
  refuse)
    echo "Failed to inhibit: Access denied" >&2
    exit 1
    ;;
  silent)
    exec sleep 30
    ;;
  stubborn)
    printf 'ZENDRIK_AWAKE_READY\n'
    sleep 60 </dev/null >/dev/null 2>&1 &
    echo $! >"$log.grandchild"
    exec sleep 60 </dev/null
    ;;
  wrong)
    printf 'ZENDRIK_AWAKE_LATER\n'
    printf '  lock not taken yet  \n' >&2
    exec cat >/dev/null
    ;;
esac

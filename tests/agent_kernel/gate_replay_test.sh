#!/bin/sh
# The gate replay tool: admitted recordings pass; a recording with a payload
# the gate refuses fails with the line, the command and the gate's reason.
#   gate_replay_test.sh <zendrik-gate-replay> <folder of recordings>
set -u
tool=$1
folder=$2
fail() { echo "FAIL: $*"; exit 1; }

out=$("$tool" "$folder/admitted.jsonl" 2>&1) || fail "admitted payloads refused: $out"
[ "$out" = "2 payloads, 0 refused" ] || fail "unexpected summary: $out"

out=$("$tool" "$folder/admitted.jsonl" "$folder/refused.jsonl" 2>&1)
[ $? -eq 1 ] || fail "refused payloads passed: $out"
echo "$out" | grep -qx "$folder/refused.jsonl:2: Snapshot: Invalid kernel command fields" ||
  fail "no refusal of the unknown key: $out"
echo "$out" | grep -q "^$folder/refused.jsonl:3: not JSON: " || fail "no refusal of the cut line: $out"
echo "$out" | grep -qx "5 payloads, 2 refused" || fail "unexpected summary: $out"

"$tool" "$folder/missing.jsonl" >/dev/null 2>&1
[ $? -eq 2 ] || fail "a missing file is not an error of its own"
echo ok

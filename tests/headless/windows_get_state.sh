#!/usr/bin/env bash
# The Windows headless program under wine (WINEPREFIX and DISPLAY from scripts/windows-test.sh):
# in simulated mode it answers get_state with one signed-out snapshot line whose platform is
# "windows", and ends when its input ends.
set -euo pipefail
program=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# Output through a file: wine's helper processes would keep a pipe open.
printf '{"id":1,"cmd":"get_state","args":{}}\n' |
  wine "$program" --data-dir "Z:${dir//\//\\}\\data" --simulated >"$dir/stdout" 2>"$dir/stderr"
output=$(tr -d '\r' <"$dir/stdout")
lines=$(printf '%s\n' "$output" | grep -c . || true)
if [ "$lines" != 1 ]; then
  echo "expected one line, got $lines:"; printf '%s\n' "$output"; cat "$dir/stderr"; exit 1
fi
python3 - "$output" <<'PY'
import json, sys
line = json.loads(sys.argv[1])
assert line["id"] == 1 and line["ok"] is True, line
state = line["result"]
assert state["platform"] == "windows", state["platform"]
assert state["agentVersion"] == "1.3.0", state["agentVersion"]
assert len(state) == 29, sorted(state)
print("get_state: platform", state["platform"], "with", len(state), "members")
PY

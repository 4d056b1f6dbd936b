#!/usr/bin/env bash
# Runs a cross-built Windows program under wine for CTest. wine's helper processes (services,
# the desktop window) outlive the first program that starts them and would hold CTest's output
# pipe open until they end, so the program writes to a file that is shown afterwards.
#
# A program that fails without having written a single byte ended before its C run-time
# flushed anything (it prints a line first thing), and with wine's own messages off nothing
# would say why: it runs once more with wine's error messages on, and that run counts.
run() {  # OUTPUT PROGRAM ARGS...
  local output=$1; shift
  wine "$@" >"$output" 2>&1 </dev/null
}

output=$(mktemp)
run "$output" "$@"
status=$?
if [ "$status" -ne 0 ] && [ ! -s "$output" ]; then
  echo "wine-run: $(basename "$1") ended with status $status before writing anything;" \
    "running it once more with wine's error messages on"
  WINEDEBUG=err+all run "$output" "$@"
  status=$?
fi
tr -d '\r' <"$output"
rm -f "$output"
[ "$status" -eq 0 ] || echo "wine-run: $(basename "$1") ended with status $status"
exit "$status"

#!/usr/bin/env bash
# Runs a cross-built Windows program under wine for CTest. wine's helper processes (services,
# the desktop window) outlive the first program that starts them and would hold CTest's output
# pipe open until they end, so the program writes to a file that is shown afterwards.
output=$(mktemp)
wine "$@" >"$output" 2>&1 </dev/null
status=$?
tr -d '\r' <"$output"
rm -f "$output"
exit "$status"

#!/bin/sh
# Runs the Linux host's sensor figures on a private X server with a window in front.
# Usage: bench/run_host_bench.sh BUILD_DIR [HOOK_SECONDS]
set -eu
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../tests/host/run_with_x.sh" sh -c '
  mkfifo "$XDG_RUNTIME_DIR/window.in"
  "$1/tests/host/vantore_test_window" "Benchmark window" BenchProbe <"$XDG_RUNTIME_DIR/window.in" >"$XDG_RUNTIME_DIR/window.id" &
  window=$!
  exec 7>"$XDG_RUNTIME_DIR/window.in"
  sleep 0.5
  xdotool windowactivate --sync "$(head -1 "$XDG_RUNTIME_DIR/window.id")"
  "$1/bench/host_bench_x11" "$2"
  exec 7>&-
  wait $window
' sh "$build" "${2:-30}"

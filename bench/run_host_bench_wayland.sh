#!/bin/sh
# Runs the Wayland host's screenshot figures on a private headless sway.
# Usage: bench/run_host_bench_wayland.sh BUILD_DIR [WIDTHxHEIGHT...]   (default 640x480 3840x2160)
set -eu
build=$(cd "$1" && pwd)
shift
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../tests/host/run_with_sway.sh" "$build/bench/host_bench_wayland" "$@"

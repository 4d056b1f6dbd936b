#!/bin/sh
# Start-up time, memory and CPU of the desktop program under a private X server.
# Usage: bench/desktop/run_desktop_bench.sh BUILD_DIR [TRACKING_SECONDS]
# Needs the page built (ui/dist). Prints one line per figure.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
seconds=${2:-300}
"$root/scripts/install-deps.sh" base bench >&2
exec "$root/tests/host/run_with_x.sh" "$here/desktop_bench_session.sh" "$build" "$seconds"

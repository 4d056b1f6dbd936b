#!/usr/bin/env bash
# Runs the Windows test programs (built by scripts/windows-build.sh) under wine, in the wine
# prefix inside build/windows, on a private Xvfb so the Win32 backends have a desktop. Its
# arguments go to ctest (e.g. -R capture for some of the programs).
set -euo pipefail
cd "$(dirname "$0")/.."
out=$PWD/build/windows
[ -d "$out/build" ] || { echo "run scripts/windows-build.sh first" >&2; exit 1; }

export WINEPREFIX=$out/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WAYLAND_DISPLAY

display=
for n in $(seq 140 199); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "no free X display number" >&2; exit 1; }
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
cleanup() { wineserver -k 2>/dev/null || true; kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; }
trap cleanup EXIT
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
export DISPLAY=:$display

# One wine server for all the programs of the run, and its helper processes started up front.
wineserver -p
wine cmd /c exit >/dev/null 2>&1 </dev/null
ctest --test-dir "$out/build" --output-on-failure --parallel 2 --timeout 300 "$@"

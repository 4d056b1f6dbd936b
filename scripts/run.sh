#!/usr/bin/env bash
# Installs what the project needs, builds the program and its page, starts the local dev
# server and runs Vantore against it: on this desktop when there is one, otherwise on a
# private X server that a VNC viewer can look at.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh
(cd ui && npm ci --no-audit --no-fund --loglevel=error && npm run build --silent)

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTORE_BUILD_TESTS=OFF -DVANTORE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target vantore vantore-devserver vantore-headless

run=build/run
mkdir -p "$run"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT

# The page's default server address is the dev server on port 8787.
"$build/tools/devserver/vantore-devserver" --port 8787 --data "$run/devserver.json" 2>"$run/devserver.log" &
pids+=($!)
sleep 1
echo
echo "Sign in with the default server address http://127.0.0.1:8787 and a demo account,"
echo "for example ada@example.com / ada-demo-1815 (the dev server's page: http://127.0.0.1:8787/)."
echo

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  "$build/src/shell/vantore"
  exit
fi

# No desktop here: a private X server with a window manager, a session bus and an unlocked
# keyring, all inside build/run so nothing in this account's home changes.
scripts/install-deps.sh run >/dev/null
export HOME="$root/$run/home" XDG_CONFIG_HOME="$root/$run/config" XDG_DATA_HOME="$root/$run/data" \
       XDG_CACHE_HOME="$root/$run/cache" XDG_RUNTIME_DIR="$root/$run/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
Xvfb :77 -screen 0 1280x900x24 -nolisten tcp >"$run/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=:77
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xsetroot -solid '#3a6ea5'
x11vnc -display :77 -localhost -nopw -forever -quiet -rfbport 5977 >"$run/x11vnc.log" 2>&1 &
pids+=($!)
echo "No desktop found: Vantore runs on a private X server (:77)."
echo "Look at it with a VNC viewer on 127.0.0.1:5977 (e.g. ssh -L 5977:127.0.0.1:5977 this-machine),"
echo "or take a picture: DISPLAY=:77 import -window root $run/screen.png"
dbus-run-session -- sh -c '
  openbox --sm-disable >/dev/null 2>&1 &
  eval "$(printf vantore | gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
  exec "$0"' "$build/src/shell/vantore"

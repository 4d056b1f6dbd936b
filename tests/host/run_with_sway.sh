#!/bin/sh
# Runs a test program against a private headless sway (wlroots): one virtual output of
# 640×480 filled with one colour, no input devices, pixman rendering. sway refuses to run as
# root, so it runs as the unprivileged user "nobody" with a private XDG_RUNTIME_DIR; the test
# program (and the wtype it starts) reaches its socket through WAYLAND_DISPLAY.
# Usage: run_with_sway.sh PROGRAM [ARGS...]
# When a part cannot be started, VANTORE_WAYLAND says why and the tests skip with that message.
set -u

missing=""
for tool in sway wtype setpriv; do
  command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
if [ -n "$missing" ]; then
  VANTORE_WAYLAND="missing:$missing (scripts/install-deps.sh installs them)" exec "$@"
fi

scratch=$(mktemp -d)
chmod 755 "$scratch"
mkdir -p "$scratch/runtime"
chmod 700 "$scratch/runtime"
cat >"$scratch/config" <<'EOF'
output HEADLESS-1 resolution 640x480 background #204080 solid_color
EOF
chmod 644 "$scratch/config"
if [ "$(id -u)" = 0 ]; then
  chown nobody "$scratch/runtime"
  run_as="setpriv --reuid=nobody --regid=nogroup --clear-groups"
else
  run_as=""
fi

$run_as env -i PATH="$PATH" HOME="$scratch" XDG_RUNTIME_DIR="$scratch/runtime" \
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  sway -c "$scratch/config" >"$scratch/sway.log" 2>&1 &
sway=$!
tries=0
socket=""
while [ -z "$socket" ] && [ $tries -lt 200 ]; do
  tries=$((tries + 1)); sleep 0.05
  for s in "$scratch"/runtime/wayland-*; do
    case "$s" in *.lock) ;; *) [ -S "$s" ] && socket=$(basename "$s") ;; esac
  done
done

status=0
if [ -n "$socket" ]; then
  tries=0
  until sway_ipc=$(ls "$scratch"/runtime/sway-ipc.*.sock 2>/dev/null | head -1) && [ -n "$sway_ipc" ]; do
    tries=$((tries + 1)); [ $tries -gt 100 ] && break; sleep 0.05
  done
  env XDG_RUNTIME_DIR="$scratch/runtime" WAYLAND_DISPLAY="$socket" SWAYSOCK="$sway_ipc" XDG_SESSION_TYPE=wayland \
    XDG_CURRENT_DESKTOP=sway VANTORE_WAYLAND=running "$@" || status=$?
else
  VANTORE_WAYLAND="sway did not start: $(tail -1 "$scratch/sway.log")" "$@" || status=$?
fi
kill $sway 2>/dev/null
wait $sway 2>/dev/null
rm -rf "$scratch"
exit $status

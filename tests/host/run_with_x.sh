#!/bin/sh
# Runs a test program against a private X server: Xvfb 7680×2160 split into two RandR monitors
# of 3840×2160, the openbox window manager, and a private D-Bus session with its own HOME and
# XDG folders (and, with --atspi, an accessibility bus), all ended when the program ends.
# -noreset: otherwise the server resets (and forgets the monitors) when its last client leaves.
# Usage: run_with_x.sh [--atspi] PROGRAM [ARGS...]
# When a part cannot be started, VANTORE_X says why and the tests skip with that message.
set -u

atspi=0
if [ "${1:-}" = "--atspi" ]; then atspi=1; shift; fi

. "$(dirname "$0")/private_session.sh"
missing=""
for tool in Xvfb openbox xrandr xdotool dbus-run-session; do
  command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
if [ -n "$missing" ]; then
  VANTORE_X="missing:$missing (scripts/install-deps.sh installs them)" exec "$@"
fi

private_folders
unset WAYLAND_DISPLAY XDG_SESSION_TYPE

# Xvfb picks a free display number and writes it to the descriptor we give it.
exec 3>"$scratch/display"
Xvfb -displayfd 3 -screen 0 7680x2160x24 -nolisten tcp -noreset >"$scratch/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
tries=0
while [ ! -s "$scratch/display" ] && [ $tries -lt 100 ]; do tries=$((tries + 1)); sleep 0.05; done
if [ ! -s "$scratch/display" ]; then
  kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null
  VANTORE_X="Xvfb did not start: $(tail -1 "$scratch/xvfb.log")" "$@"
  status=$?; rm -rf "$scratch"; exit $status
fi
export DISPLAY=":$(cat "$scratch/display")"
xrandr --setmonitor LEFT 3840/600x2160/340+0+0 screen >/dev/null 2>&1
xrandr --setmonitor RIGHT 3840/600x2160/340+3840+0 none >/dev/null 2>&1

status=0
VANTORE_ATSPI=$atspi dbus-run-session -- sh -c '
  openbox --sm-disable >"$1/openbox.log" 2>&1 &
  wm=$!
  # Up once the root names a window manager check window.
  tries=0
  until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
    tries=$((tries + 1)); [ $tries -gt 100 ] && break; sleep 0.05
  done
  bus=""
  if [ "$VANTORE_ATSPI" = 1 ]; then
    if [ -x /usr/libexec/at-spi-bus-launcher ]; then
      /usr/libexec/at-spi-bus-launcher --launch-immediately >"$1/atspi.log" 2>&1 &
      bus=$!
    else
      export VANTORE_ATSPI=missing
    fi
  fi
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then
    export VANTORE_X=running
  else
    export VANTORE_X="openbox did not start: $(tail -1 "$1/openbox.log")"
  fi
  shift
  code=0
  "$@" || code=$?
  [ -n "$bus" ] && { kill $bus 2>/dev/null; wait $bus 2>/dev/null; }
  kill $wm 2>/dev/null; wait $wm 2>/dev/null
  exit $code
' sh "$scratch" "$@" || status=$?
kill $xvfb 2>/dev/null
wait $xvfb 2>/dev/null
rm -rf "$scratch"
exit $status

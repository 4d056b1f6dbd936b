#!/bin/sh
# Runs a test program in a private headless GNOME session: mutter as a pure Wayland compositor
# (no XWayland) with one 1280×720 virtual monitor, in a private D-Bus session with a private
# HOME, XDG folders and XDG_RUNTIME_DIR, XDG_CURRENT_DESKTOP=GNOME. mutter runs as root here.
# No gnome-shell: Mutter's own D-Bus interfaces (IdleMonitor, RemoteDesktop, DisplayConfig)
# are there, the shell's (its Screenshot, which GNOME's portal backend calls) are not.
# Usage: run_with_mutter.sh PROGRAM [ARGS...]
# When a part cannot be started, VANTORE_MUTTER says why and the tests skip with that message.
set -u

. "$(dirname "$0")/private_session.sh"
missing=""
for tool in mutter dbus-run-session; do
  command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
if [ -n "$missing" ]; then
  VANTORE_MUTTER="missing:$missing (scripts/install-deps.sh installs them)" exec "$@"
fi

private_folders

# Inside the private bus: mutter, then the program once mutter's Wayland socket is there.
in_session='
  mutter --headless --wayland --no-x11 --virtual-monitor 1280x720 >"$VANTORE_SCRATCH/mutter.log" 2>&1 &
  mutter=$!
  tries=0
  while [ ! -S "$XDG_RUNTIME_DIR/wayland-0" ] && [ $tries -lt 200 ]; do tries=$((tries + 1)); sleep 0.05; done
  status=0
  if [ -S "$XDG_RUNTIME_DIR/wayland-0" ]; then
    WAYLAND_DISPLAY=wayland-0 VANTORE_MUTTER=running "$@" || status=$?
  else
    VANTORE_MUTTER="mutter did not start: $(tail -1 "$VANTORE_SCRATCH/mutter.log")" "$@" || status=$?
  fi
  kill $mutter
  wait $mutter
  exit $status'

status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u XAUTHORITY -u DBUS_SESSION_BUS_ADDRESS XDG_SESSION_TYPE=wayland \
  XDG_CURRENT_DESKTOP=GNOME VANTORE_SCRATCH="$scratch" \
  dbus-run-session -- sh -c "$in_session" sh "$@" || status=$?
remove_scratch
exit $status

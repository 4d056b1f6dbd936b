#!/bin/sh
# Runs a test program against a private headless sway (wlroots): one virtual output of
# 640×480 filled with one colour, no input devices, pixman rendering. sway refuses to run as
# root, so it runs as the unprivileged user "nobody" with a private XDG_RUNTIME_DIR; the test
# program (and the wtype, foot and swaymsg it starts) reaches its sockets through WAYLAND_DISPLAY
# and SWAYSOCK. Without an option the program runs in a private D-Bus session with private HOME
# and XDG folders, as a program of a desktop session would (the accessibility interface and the
# key store need a bus, and nothing is written into the machine's home).
# Usage: run_with_sway.sh [--session | --portal | --portal-without-grim] PROGRAM [ARGS...]
#   --session: a desktop session: one 1280×720 output with sway's bar (swaybar, the desktop's
#             StatusNotifier watcher and host) and a session bus that sway, its bar and the
#             program share. The bus is this user's and admits nobody's sway and bar.
#   --portal: a second output (320×240 of #802040 right of the first) and the desktop portal:
#             the program runs in a private D-Bus session (private HOME and XDG folders) with
#             PipeWire, where xdg-desktop-portal starts with the wlr backend for Screenshot
#             (XDG_CURRENT_DESKTOP=sway matches its UseIn) and gtk's for Access.
#   --portal-without-grim: the same, but the backend the bus starts cannot find grim, so the
#             real portal answers every screenshot request with 2 (ended).
# When a part cannot be started, VANTORE_WAYLAND says why and the tests skip with that message.
set -u

if [ "${1:-}" = --session ]; then
  shift
  bus=$(mktemp -d)
  chmod 755 "$bus"
  cat >"$bus/session.conf" <<EOF
<busconfig>
  <type>session</type>
  <listen>unix:dir=$bus</listen>
  <auth>EXTERNAL</auth>
  <standard_session_servicedirs/>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  status=0
  VANTORE_SWAY_BAR=1 dbus-run-session --config-file="$bus/session.conf" -- "$0" "$@" || status=$?
  rm -rf "$bus"
  exit $status
fi

portal=""
case "${1:-}" in
  --portal) portal=with-grim; shift ;;
  --portal-without-grim) portal=without-grim; shift ;;
esac

. "$(dirname "$0")/private_session.sh"
missing=""
for tool in sway swaymsg wtype foot setpriv dbus-run-session; do
  command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
if [ -n "$portal" ]; then
  for tool in dbus-run-session pipewire grim gdbus /usr/libexec/xdg-desktop-portal; do
    command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
  done
fi
if [ -n "$missing" ]; then
  VANTORE_WAYLAND="missing:$missing (scripts/install-deps.sh installs them)" exec "$@"
fi

scratch=$(mktemp -d)
chmod 755 "$scratch"
mkdir -p "$scratch/runtime"
chmod 700 "$scratch/runtime"
session_bus=""
if [ -n "${VANTORE_SWAY_BAR:-}" ]; then
  cat >"$scratch/config" <<'EOF'
output HEADLESS-1 resolution 1280x720 position 0 0 background #204080 solid_color
bar {
  position top
}
EOF
  session_bus="DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS"
else
  cat >"$scratch/config" <<'EOF'
output HEADLESS-1 resolution 640x480 position 0 0 background #204080 solid_color
EOF
fi
outputs=1
if [ -n "$portal" ]; then
  echo 'output HEADLESS-2 resolution 320x240 position 640 0 background #802040 solid_color' >>"$scratch/config"
  outputs=2
fi
chmod 644 "$scratch/config"
if [ "$(id -u)" = 0 ]; then
  chown nobody "$scratch/runtime"
  run_as="setpriv --reuid=nobody --regid=nogroup --clear-groups"
else
  run_as=""
fi

$run_as env -i PATH="$PATH" HOME="$scratch" XDG_RUNTIME_DIR="$scratch/runtime" $session_bus \
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS=$outputs \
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
tries=0
until sway_ipc=$(ls "$scratch"/runtime/sway-ipc.*.sock 2>/dev/null | head -1) && [ -n "$sway_ipc" ]; do
  tries=$((tries + 1)); [ -z "$socket" ] || [ $tries -gt 100 ] && break; sleep 0.05
done

# Inside the private bus: with --portal, PipeWire for the portal's backend, which the bus
# starts on demand with the bus's environment (without grim on its PATH when asked).
in_private_session='
  [ -z "$VANTORE_PORTAL" ] && exec "$@"
  pipewire >"$VANTORE_SCRATCH/pipewire.log" 2>&1 &
  pipewire=$!
  if [ "$VANTORE_PORTAL" = without-grim ]; then
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.UpdateActivationEnvironment "{\"PATH\": \"/nonexistent\"}" >/dev/null
  fi
  # The bus starts the portal on demand, and on a loaded machine it takes more than the
  # programs wait for to come up with its backends; on a desktop it is running long before a
  # screenshot, so the programs start once it answers (at most a minute).
  gdbus call --session --timeout 60 --dest org.freedesktop.portal.Desktop \
    --object-path /org/freedesktop/portal/desktop --method org.freedesktop.DBus.Properties.Get \
    org.freedesktop.portal.Screenshot version >/dev/null 2>&1 || true
  status=0
  "$@" || status=$?
  kill $pipewire
  wait $pipewire
  exit $status'

status=0
mkdir -p "$scratch/home" "$scratch/config-home" "$scratch/data" "$scratch/cache"
private_home="HOME=$scratch/home XDG_CONFIG_HOME=$scratch/config-home XDG_DATA_HOME=$scratch/data XDG_CACHE_HOME=$scratch/cache"
if [ -n "$socket" ] && [ -n "${VANTORE_SWAY_BAR:-}" ]; then
  env XDG_RUNTIME_DIR="$scratch/runtime" WAYLAND_DISPLAY="$socket" SWAYSOCK="$sway_ipc" XDG_SESSION_TYPE=wayland \
    XDG_CURRENT_DESKTOP=sway $private_home VANTORE_WAYLAND=running "$@" || status=$?
elif [ -n "$socket" ]; then
  env XDG_RUNTIME_DIR="$scratch/runtime" WAYLAND_DISPLAY="$socket" SWAYSOCK="$sway_ipc" XDG_SESSION_TYPE=wayland \
    XDG_CURRENT_DESKTOP=sway $private_home VANTORE_SCRATCH="$scratch" \
    VANTORE_PORTAL="$portal" VANTORE_WAYLAND=running \
    dbus-run-session -- sh -c "$in_private_session" sh "$@" || status=$?
else
  VANTORE_WAYLAND="sway did not start: $(tail -1 "$scratch/sway.log")" "$@" || status=$?
fi
kill $sway 2>/dev/null
wait $sway 2>/dev/null
remove_scratch
exit $status

#!/bin/sh
# The program on a Wayland desktop as an employee meets it: sway with its own bar (swaybar is
# the desktop's StatusNotifier watcher and host), everything in one session bus. Checks that
# the window is a native Wayland client showing the page, that the tray icon is taken by the
# bar, that closing the window hides it, that the icon's click (Activate, what the bar sends
# for a left click) shows it again, and that SIGTERM ends the program with 0.
# Run inside tests/host/run_with_sway.sh --session; a screenshot goes to VANTORE_ARTEFACTS.
# Usage: wayland_session.sh BUILD_DIR
set -u
build=$1
artefacts=${VANTORE_ARTEFACTS:-/tmp}
[ "${VANTORE_WAYLAND:-}" = running ] || { echo "skipped: no sway session: ${VANTORE_WAYLAND:-not started}"; exit 0; }

failures=0
check() {  # check NAME COMMAND...: runs the command, prints ok/not ok
  name=$1; shift
  if "$@"; then echo "ok: $name"; else echo "not ok: $name"; failures=$((failures + 1)); fi
}
wait_until() {  # wait_until SECONDS COMMAND...
  limit=$(($1 * 10)); shift
  n=0
  while [ $n -lt "$limit" ]; do "$@" && return 0; n=$((n + 1)); sleep 0.1; done
  return 1
}

# The window of ours in sway's tree, as "shell visible title", or nothing while it is not mapped.
our_window() {
  swaymsg -t get_tree | node -e '
    let tree = ""; process.stdin.on("data", (d) => (tree += d)).on("end", () => {
      const walk = (n) => [n, ...(n.nodes ?? []).flatMap(walk), ...(n.floating_nodes ?? []).flatMap(walk)];
      const ours = walk(JSON.parse(tree)).find((n) => n.app_id === "vantore");
      if (ours) console.log(`${ours.shell} ${ours.visible} ${ours.name}`);
    });'
}
window_is() { [ "$(our_window)" = "$1" ]; }
window_gone() { [ -z "$(our_window)" ]; }

watcher() {
  gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher "$1" 2>/dev/null
}
item_registered() { watcher RegisteredStatusNotifierItems | grep -q "/org/ayatana/NotificationItem/vantore"; }
host_registered() { watcher IsStatusNotifierHostRegistered | grep -q true; }

work=$(mktemp -d)
export XDG_DATA_HOME="$work/data" ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" VANTORE_LOG_STYLE=never
mkdir -p "$XDG_DATA_HOME"
"$build/src/shell/vantore" >"$work/vantore.log" 2>&1 &
program=$!

shown="xdg_shell true Vantore Desktop Tracker"
check "the window is a native Wayland client, shown with its title" wait_until 30 window_is "$shown"
check "the bar is the desktop's StatusNotifier host" host_registered
check "the bar took the tray icon" wait_until 10 item_registered
check "the resident chose the Wayland host" grep -q "desktop session: Wayland (wlroots)" "$work/vantore.log"

# The page is drawn: its blue header band is under the title bar (an empty web view is white,
# the desktop behind it #204080).
sleep 1
grim "$artefacts/wayland-window.png"
grim -t ppm "$work/screen.ppm"
header=$(node -e '
  const ppm = require("fs").readFileSync(process.argv[1]);
  const width = Number(ppm.toString("latin1", 0, 20).split(/\s+/)[1]);
  const at = ppm.indexOf("255\n") + 4 + (90 * width + 640) * 3;
  console.log([...ppm.subarray(at, at + 3)].join(" "));' "$work/screen.ppm")
header_drawn() {
  set -- $header
  [ $# -eq 3 ] && [ "$3" -gt $(($1 + 64)) ] && [ "$1 $2 $3" != "32 64 128" ]
}
check "the page is drawn in the window (header pixel: $header)" header_drawn

# Closing the window (what its close button asks) hides it; the program keeps running.
swaymsg '[app_id="vantore"] kill' >/dev/null
check "closing the window hides it" wait_until 10 window_gone
check "closing the window does not end the program" kill -0 $program

# What the bar calls for a left click on the icon.
item=$(watcher RegisteredStatusNotifierItems | grep -o ":[0-9.]*/org/ayatana/NotificationItem/vantore" | head -1)
gdbus call --session --dest "${item%%/*}" --object-path "/${item#*/}" --method org.kde.StatusNotifierItem.Activate 0 0 \
  >/dev/null
check "a click on the tray icon shows the window again" wait_until 30 window_is "$shown"

kill -TERM $program
wait $program
status=$?
check "SIGTERM ends the program with 0 (got $status)" [ $status -eq 0 ]

if [ $failures -gt 0 ]; then
  echo "--- program log"; tail -40 "$work/vantore.log"
fi
cp "$work/vantore.log" "$artefacts/wayland-session.log" 2>/dev/null
rm -rf "$work"
echo "wayland session: $failures failed"
[ $failures -eq 0 ]

#!/bin/sh
# End-to-end check of the Linux host: vantore-headless (real clocks, X11 sensors) signed in to
# the dev server, tracking while xdotool types, clicks and moves the pointer over two windows.
# Run under a private X server:
#   tests/host/run_with_x.sh tests/host/acceptance_headless.sh BUILD_DIR [SECONDS]
# Prints the local slot rows (active seconds, keystrokes, clicks, applications) at the end.
set -eu
build=$(cd "$1" && pwd)
seconds=${2:-120}
[ "${VANTORE_X:-}" = running ] || { echo "no private X server: $VANTORE_X" >&2; exit 77; }

work=$(mktemp -d)
cleanup() {
  for pid in ${server:-} ${left:-} ${right:-}; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

. "$(dirname "$0")/devserver.sh"
start_devserver "$build" "$work"

# Two applications: windows of two different classes.
mkfifo "$work/left.in" "$work/right.in"
"$build/tests/host/vantore_test_window" "Left document" "AlphaEditor" <"$work/left.in" >"$work/left.id" &
left=$!
exec 7>"$work/left.in"
"$build/tests/host/vantore_test_window" "Right document" "BetaViewer" --colour 996633 <"$work/right.in" >"$work/right.id" &
right=$!
exec 8>"$work/right.in"
sleep 1
left_id=$(head -1 "$work/left.id"); right_id=$(head -1 "$work/right.id")
xdotool windowmove "$left_id" 100 100 windowmove "$right_id" 800 100

mkfifo "$work/driver.in"
"$build/tools/headless/vantore-headless" --data-dir "$work/data" <"$work/driver.in" >"$work/driver.out" 2>"$work/driver.log" &
driver=$!
exec 9>"$work/driver.in"
send() { printf '%s\n' "$1" >&9; }
send '{"id":1,"cmd":"login","args":{"apiBase":"http://127.0.0.1:'"$port"'","email":"ada@example.com","password":"ada-demo-1815"}}'
send '{"id":2,"cmd":"acknowledge_policy"}'
send '{"id":3,"cmd":"start_timer","args":{"projectId":"prj-website"}}'
sleep 2

end=$(( $(date +%s) + seconds ))
turn=0
while [ "$(date +%s)" -lt "$end" ]; do
  if [ $((turn % 2)) -eq 0 ]; then window=$left_id; else window=$right_id; fi
  xdotool windowactivate --sync "$window" 2>/dev/null || true
  xdotool type --delay 60 "hello vantore "
  # The pointer over the window in front: a click elsewhere would take the focus to the desktop.
  xdotool mousemove --window "$window" 150 120 mousemove_relative 20 5 mousemove_relative -- -20 -5
  xdotool click 1
  sleep 3
  turn=$((turn + 1))
done

send '{"id":4,"cmd":"stop_timer"}'
send '{"id":5,"cmd":"get_state"}'
sleep 2
exec 9>&-
wait $driver || true
grep -E '"id":[1-5]' "$work/driver.out" | cut -c1-300
echo "--- slot rows ---"
sqlite3 -header "$work/data/vantore-queue.sqlite3" \
  "SELECT started_at, ended_at, active_seconds, keystrokes_count, mouse_clicks_count, apps_json FROM local_intervals ORDER BY started_at"
echo "--- input monitoring ---"
grep -o '"inputMonitoring":{[^}]*}' "$work/driver.out" | tail -1

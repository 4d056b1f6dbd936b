#!/bin/sh
# End-to-end check of the Wayland host under a wlroots compositor: vantore-headless (real
# clocks, the compositor's sensors, not simulated) signed in to the dev server, tracking while
# wtype types into a foot window of a known app id and title for a known number of seconds.
# The timer then stops, and the closed row in the queue file must have
#   - as many active seconds as there were seconds with typing, plus the one second of the
#     idle notifications' time-out, within 2 seconds either way;
#   - the window's app id (with its title) in apps_json, in front for the whole row;
#   - keystroke and click counts of 0 (a Wayland compositor tells no program its keys);
# and every screenshot taken in it, as the dev server received it, must not be blank (one
# colour). Where the desktop lets no program capture the screen, the dev server's policy takes
# no screenshots and the screenshot check says it was skipped, and why. The scenario fits in one ten-minute slot: when what is left of the current slot is
# too short, it waits for the next one.
# With --whole-slot it starts at the beginning of the next slot, types for SECONDS, and lets
# the slot end close the row by itself (the ten-minute scenario); the timer stops afterwards.
# Run under a private headless sway:
#   tests/host/run_with_sway.sh tests/host/acceptance_wayland.sh [--whole-slot] BUILD_DIR [SECONDS]
# SECONDS: typing time, 10 to 570 (default 60). Exit status 0 passed, 1 failed, 77 skipped.
# Uses node (a new machine brings it) to edit the dev server's policy.
set -eu
whole_slot=0
if [ "${1:-}" = "--whole-slot" ]; then whole_slot=1; shift; fi
build=$(cd "$1" && pwd)
seconds=${2:-60}
case "$seconds" in '' | *[!0-9]*) echo "SECONDS must be a whole number" >&2; exit 2 ;; esac
[ "$seconds" -ge 10 ] && [ "$seconds" -le 570 ] || { echo "SECONDS must be 10 to 570" >&2; exit 2; }
[ "${VANTORE_WAYLAND:-}" = running ] || { echo "skipped: no private compositor: ${VANTORE_WAYLAND:-}"; exit 77; }

app_id=vantore.acceptance.editor
title="Acceptance notes"
slot=600
work=$(mktemp -d)
cleanup() {
  exec 9>&- 2>/dev/null || true
  for pid in ${driver:-} ${editor:-} ${server:-}; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
check() {  # check WHAT CONDITION...: prints the result of one check
  what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

. "$(dirname "$0")/devserver.sh"
start_devserver "$build" "$work"
api="http://127.0.0.1:$port"

# The window that is typed into: foot echoing what it gets; nothing changes its title.
foot --app-id="$app_id" --title="$title" cat >"$work/foot.log" 2>&1 &
editor=$!
tries=0
until swaymsg -t get_tree 2>/dev/null | grep -q "\"app_id\": \"$app_id\""; do
  tries=$((tries + 1)); [ $tries -gt 100 ] && { echo "the foot window did not open" >&2; cat "$work/foot.log" >&2; exit 1; }
  sleep 0.1
done

mkfifo "$work/driver.in"
"$build/tools/headless/vantore-headless" --data-dir "$work/data" <"$work/driver.in" >"$work/driver.out" 2>"$work/driver.log" &
driver=$!
exec 9>"$work/driver.in"
next_id=0
# ask JSON-COMMAND-AND-ARGS: sends one command and waits for its answer, in $answer.
ask() {
  next_id=$((next_id + 1))
  printf '{"id":%s,%s}\n' "$next_id" "$1" >&9
  tries=0
  until answer=$(grep -m1 "^{\"id\":$next_id," "$work/driver.out"); do
    tries=$((tries + 1))
    [ $tries -gt 600 ] && { echo "no answer to $1" >&2; tail -5 "$work/driver.log" >&2; exit 1; }
    sleep 0.1
  done
}
# expect_ok WHAT: ends the run when the last answer is an error.
expect_ok() {
  case "$answer" in *'"ok":true'*) ;; *) echo "$1 failed: $answer" >&2; exit 1 ;; esac
}

# A policy that takes screenshots starts only where the screen can be captured.
ask '"cmd":"check_screen_permission"'
capture_blocked=""
case "$answer" in
  *SCREEN_CAPTURE_BLOCKED*)
    capture_blocked=$answer
    curl -sf "$api/__control/policy" | node -e '
      let text = ""; process.stdin.on("data", (d) => (text += d)).on("end", () => {
        const { policy } = JSON.parse(text);
        console.log(JSON.stringify({ policy: { ...policy, screenshotsPerSlot: 0, screenshotsPerSlotMin: 0 } }));
      });' | curl -sf -X PUT --data-binary @- "$api/__control/policy" >/dev/null ;;
  *) expect_ok check_screen_permission ;;
esac
ask '"cmd":"login","args":{"apiBase":"'"$api"'","email":"ada@example.com","password":"ada-demo-1815"}'
expect_ok login
ask '"cmd":"acknowledge_policy"'
expect_ok acknowledge_policy

now=$(date +%s)
left=$((slot - now % slot))
if [ $whole_slot = 1 ] || [ $left -lt $((seconds + 20)) ]; then
  echo "waiting $left s for the next slot"
  sleep $((left + 1))
fi
ask '"cmd":"start_timer","args":{"projectId":"prj-website"}'
expect_ok start_timer
slot_start=$(( $(date +%s) / slot * slot ))
sleep 2

# Typing: the first key at first_key, the last one before last_key (both in Unix seconds).
first_key=$(date +%s)
end=$((first_key + seconds))
while [ "$(date +%s)" -lt "$end" ]; do
  wtype -d 60 "hello vantore "
done
last_key=$(date +%s)
typed=$((last_key - first_key + 1))
expected=$((typed + 1))
echo "typed in $typed whole seconds, from $first_key to $last_key"

if [ $whole_slot = 1 ]; then
  # The slot's end closes the row; the tick loop opens the next segment.
  sleep $((slot_start + slot - $(date +%s) + 3))
else
  sleep 3
fi
ask '"cmd":"stop_timer"'
expect_ok stop_timer
ask '"cmd":"sync_now"'

db="$work/data/vantore-queue.sqlite3"
row="started_at >= $((slot_start * 1000)) AND started_at < $(((slot_start + slot) * 1000))"
echo "--- the closed row ---"
sqlite3 -header "$db" "SELECT interval_id, started_at, ended_at, total_seconds, active_seconds, idle_seconds,
  keystrokes_count, mouse_clicks_count, activity_tracked, is_open, apps_json FROM local_intervals WHERE $row"
count=$(sqlite3 "$db" "SELECT count(*) FROM local_intervals WHERE $row AND is_open = 0")
check "one closed row in the slot" [ "$count" = 1 ]
active=$(sqlite3 "$db" "SELECT active_seconds FROM local_intervals WHERE $row")
total=$(sqlite3 "$db" "SELECT total_seconds FROM local_intervals WHERE $row")
check "active seconds $active within 2 of $expected (typed $typed + 1 of the time-out)" \
  [ "${active:-0}" -ge $((expected - 2)) -a "${active:-0}" -le $((expected + 2)) ]
in_front=$(sqlite3 "$db" "SELECT a.value ->> 'seconds' FROM local_intervals, json_each(apps_json) AS a
  WHERE $row AND a.value ->> 'appName' = '$app_id' AND a.value ->> 'windowTitle' = '$title'")
check "$app_id with its title in apps_json, in front for ${in_front:-0} of $total s" \
  [ -n "$in_front" -a "${in_front:-0}" -ge $((total - 2)) ]
counts=$(sqlite3 "$db" "SELECT keystrokes_count || ' ' || mouse_clicks_count FROM local_intervals WHERE $row")
check "keystrokes and clicks not counted ($counts)" [ "$counts" = "0 0" ]
if [ $whole_slot = 1 ]; then
  ended=$(sqlite3 "$db" "SELECT ended_at FROM local_intervals WHERE $row")
  check "the slot's end closed the row" [ "$ended" = $(((slot_start + slot) * 1000)) ]
fi

# The screenshots as the dev server received them (the upload deletes the local files).
tries=0
until [ "$(sqlite3 "$db" "SELECT count(*) FROM local_intervals WHERE $row AND synced = 1")" = 1 ]; do
  tries=$((tries + 1)); [ $tries -gt 120 ] && break
  sleep 0.5
done
check "the row was uploaded" [ "$(sqlite3 "$db" "SELECT synced FROM local_intervals WHERE $row")" = 1 ]
shots=$(sqlite3 "$db" "SELECT count(*) FROM local_screenshots JOIN local_intervals USING (interval_id) WHERE $row")
echo "--- $shots screenshots ---"
sqlite3 -header "$db" "SELECT captured_at, monitor_index, width, height, file_size_bytes, active_app_name,
  s3_object_key FROM local_screenshots JOIN local_intervals USING (interval_id) WHERE $row"
if [ -n "$capture_blocked" ]; then
  echo "screenshots: skipped, the desktop lets no program capture the screen: $capture_blocked"
elif [ "$shots" = 0 ]; then
  echo "screenshots: none of the slot's random moments fell within this run"
fi
for key in $(sqlite3 "$db" "SELECT s3_object_key FROM local_screenshots JOIN local_intervals USING (interval_id)
    WHERE $row"); do
  curl -sf "$api/__page/storage/$key" -o "$work/shot.webp" || : >"$work/shot.webp"
  spread=$(identify -format '%[fx:standard_deviation]' "$work/shot.webp" 2>/dev/null || echo none)
  check "screenshot $key is not blank (standard deviation $spread)" \
    awk -v spread="$spread" 'BEGIN { exit !(spread != "none" && spread + 0 > 0) }'
done

echo "--- input monitoring ---"
grep -o '"inputMonitoring":{[^}]*}' "$work/driver.out" | tail -1
echo "--- checks: $failures failed ---"
[ $failures = 0 ]

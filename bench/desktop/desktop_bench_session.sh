#!/bin/sh
# The benchmark itself, inside the private X and D-Bus session of run_with_x.sh.
set -eu
build=$1
seconds=$2
work=$(mktemp -d)
app=""; server=""
trap 'cp "$work/app.log" "${VANTORE_BENCH_LOG:-/dev/null}" 2>/dev/null; kill $app $server 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

"$build/tools/devserver/vantore-devserver" --port 0 >"$work/server.out" 2>/dev/null &
server=$!
until grep -q "http://" "$work/server.out" 2>/dev/null; do sleep 0.1; done
url=$(grep -o "http://127.0.0.1:[0-9]*" "$work/server.out" | head -1)

# An unlocked keyring for the refresh token, and a screen that is not blank to capture.
eval "$(printf 'bench' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
xsetroot -solid '#3a6ea5'

# Sign in, accept the policy and pick a project once, so the tray's toggle can start the timer.
data="$XDG_DATA_HOME/com.morvik.vantore"
printf '%s\n' \
  "{\"id\":1,\"cmd\":\"login\",\"args\":{\"apiBase\":\"$url\",\"email\":\"ada@example.com\",\"password\":\"ada-demo-1815\"}}" \
  '{"id":2,"cmd":"acknowledge_policy","args":{"policyVersion":"2026.1"}}' \
  '{"id":3,"cmd":"start_timer","args":{"projectId":"prj-website"}}' \
  '{"id":4,"cmd":"stop_timer","args":{}}' |
  "$build/tools/headless/vantore-headless" --data-dir "$data" >"$work/seed.out" 2>/dev/null
grep -c '"ok":true' "$work/seed.out" | grep -q 4 || { echo "seeding the data folder failed:"; cat "$work/seed.out"; exit 1; }

# Resident, proportional and unique (USS: pages no other process maps) memory in MB of a
# process and of its descendants.
descendants() { for c in $(pgrep -P "$1" || true); do echo "$c"; descendants "$c"; done; }
mem() {
  awk '/^Rss:/{r=$2} /^Pss:/{p=$2} /^Private_(Clean|Dirty):/{u+=$2} /^Anonymous:/{a=$2}
       END{printf "RSS %.1f MB PSS %.1f MB USS %.1f MB (anonymous %.1f MB)", r/1024, p/1024, u/1024, a/1024}' "/proc/$1/smaps_rollup"
}
report() {
  label=$1
  all_rss=0; all_pss=0
  for p in $app $(descendants $app); do
    r=$(awk '/^Rss:/{print $2}' /proc/$p/smaps_rollup 2>/dev/null || echo 0)
    s=$(awk '/^Pss:/{print $2}' /proc/$p/smaps_rollup 2>/dev/null || echo 0)
    all_rss=$((all_rss + r)); all_pss=$((all_pss + s))
  done
  printf '%-34s vantore: %s | whole program (%s processes): RSS %.1f MB PSS %.1f MB\n' "$label" "$(mem $app)" \
    "$(( $(descendants $app | wc -l) + 1 ))" "$(echo "$all_rss/1024" | bc -l)" "$(echo "$all_pss/1024" | bc -l)"
}
bus_name_of() {  # the unique D-Bus name of a process
  for n in $(gdbus call --session --dest org.freedesktop.DBus -o /org/freedesktop/DBus \
      -m org.freedesktop.DBus.ListNames | grep -o "':1\.[0-9]*'" | tr -d "'"); do
    p=$(gdbus call --session --dest org.freedesktop.DBus -o /org/freedesktop/DBus \
      -m org.freedesktop.DBus.GetConnectionUnixProcessID "$n" 2>/dev/null | grep -o '[0-9]*' | tail -1)
    [ "$p" = "$1" ] && { echo "$n"; return; }
  done
}
menu_click() {  # dbusmenu item by label
  name=$(bus_name_of "$app")
  layout=$(gdbus call --session --dest "$name" -o /org/ayatana/NotificationItem/vantore/Menu \
    -m com.canonical.dbusmenu.GetLayout -- 0 -1 '[]')
  id=$(echo "$layout" | grep -oE "\((int32 )?[0-9]+, \{'label': <'$1'>" | grep -oE '[0-9]+' | tail -1)
  gdbus call --session --dest "$name" -o /org/ayatana/NotificationItem/vantore/Menu \
    -m com.canonical.dbusmenu.Event -- "$id" '"clicked"' '<int32 0>' 0 >/dev/null
}
tray_status() {  # the tray menu's first line
  gdbus call --session --dest "$(bus_name_of "$app")" -o /org/ayatana/NotificationItem/vantore/Menu \
    -m com.canonical.dbusmenu.GetLayout -- 0 -1 '[]' | grep -oE "'label': <'[^']*'>" | head -1
}
wait_for() {  # SECONDS CONDITION WHAT
  i=0
  until eval "$2"; do
    i=$((i + 1)); [ $i -gt $(($1 * 4)) ] && { echo "gave up waiting for $3"; tail -5 "$work/app.log"; exit 1; }
    sleep 0.25
  done
}
window_id() { xdotool search --onlyvisible --name '^Vantore Desktop Tracker$' 2>/dev/null | head -1; }

start=$(date +%s%N)
SPDLOG_LEVEL=info VANTORE_WEBVIEW_RELEASE_SECONDS=20 "$build/src/shell/vantore" >"$work/app.log" 2>&1 &
app=$!
until grep -q "page shown" "$work/app.log" 2>/dev/null; do sleep 0.02; done  # start-up: no sleep granularity
echo "start-up to the page shown: $(( ($(date +%s%N) - start) / 1000000 )) ms"
sleep 5
report "window shown, idle:"

wmctrl -i -c "$(window_id)"
sleep 3
report "window hidden, view kept:"
wait_for 60 'grep -q "web view released" "$work/app.log"' "the hidden view to be released"
sleep 5
report "window hidden, view released:"

shown=$(grep -c "page shown" "$work/app.log")
t0=$(date +%s%N)
menu_click "Open Vantore"
until [ "$(grep -c "page shown" "$work/app.log")" -gt "$shown" ]; do sleep 0.01; done
echo "reopening the window to the page shown: $(( ($(date +%s%N) - t0) / 1000000 )) ms"
sleep 2
wmctrl -i -c "$(window_id)"
wait_for 60 '[ "$(grep -c "web view released" "$work/app.log")" -ge 2 ]' "the reopened view to be released"

menu_click "Start timer"
sleep 2
tray_status | grep -q "Tracking " || { echo "the timer did not start: $(tray_status)"; exit 1; }
sleep 3
report "timer started, 5 s after its check:"
ticks0=$(awk '{print $14+$15}' /proc/$app/stat)
all0=0; for p in $app $(descendants $app); do all0=$((all0 + $(awk '{print $14+$15}' /proc/$p/stat))); done
hz=$(getconf CLK_TCK)
# Looked at every second: a second in which the resident used 100 ms of CPU or more is a
# capture (the screenshots of two 4K monitors take hundreds of ms; a plain tick takes about
# one), and its memory is read 3 calm seconds after it, as well as the highest RSS seen.
# A small pointer move each minute, as a person at work makes, so that the idle rule does not
# stop the timer during a long measurement.
elapsed=0; captures=0; in_capture=0; calm=0; peak=0
last=$(awk '{print $14+$15}' /proc/$app/stat)
while [ $elapsed -lt "$seconds" ]; do
  sleep 1; elapsed=$((elapsed + 1))
  [ $((elapsed % 60)) -eq 0 ] && xdotool mousemove_relative -- 1 0
  now=$(awk '{print $14+$15}' /proc/$app/stat); used=$((now - last)); last=$now
  rss=$(awk '/^Rss:/{print $2}' /proc/$app/smaps_rollup); [ "$rss" -gt "$peak" ] && peak=$rss
  if [ $used -ge $((hz / 10)) ]; then
    [ $in_capture -eq 1 ] || captures=$((captures + 1))
    in_capture=1; calm=0
  elif [ $in_capture -eq 1 ]; then
    calm=$((calm + 1))
    [ $calm -eq 3 ] && { report "3 s after capture $captures (${elapsed} s):"; in_capture=0; }
  fi
done
echo "captures seen while tracking: $captures; highest RSS of vantore seen (once a second): $(echo "scale=1; $peak/1024" | bc) MB"
# The kernel's own high-water mark catches a capture's peak, which the sampler above may miss.
echo "highest RSS of vantore since its start (VmHWM): $(awk '/^VmHWM:/ {printf "%.1f", $2/1024}' /proc/$app/status) MB"
tray_status | grep -q "Tracking " || echo "note: the timer was no longer running at the end: $(tray_status)"
ticks1=$(awk '{print $14+$15}' /proc/$app/stat)
all1=0; for p in $app $(descendants $app); do all1=$((all1 + $(awk '{print $14+$15}' /proc/$p/stat))); done
echo "CPU while tracking, window hidden, ${seconds} s: vantore $(echo "scale=2; 100*($ticks1-$ticks0)/$hz/$seconds" | bc) % of one core, whole program $(echo "scale=2; 100*($all1-$all0)/$hz/$seconds" | bc) %"
report "tracking ${seconds} s, hidden:"
menu_click "Stop timer"
sleep 1

#!/usr/bin/env bash
# The per-user installer under wine (WINEPREFIX and DISPLAY from scripts/windows-test.sh):
# silent install, the installed files, registry values and Start-menu entry, the installed
# headless program answering get_state, then the self-update of the installed 1.3.0 to 1.4.0
# from the dev server and the launcher starting 1.4.0, and last the silent uninstall, which
# leaves only the data folder.
#
#   windows_install.sh SETUP.exe RESTART_HELPER.exe LAUNCH_PROBE.exe HOST_TOOLS_DIR
#
# HOST_TOOLS_DIR holds the Linux build's devserver/vantore-devserver and
# package/vantore-package; without them the update part is skipped (exit 77).
set -euo pipefail
setup=$1 helper=$2 probe=$3 host_tools=$4
here=$(cd "$(dirname "$0")" && pwd)
# No menu entries of wine's own in the home folder.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-};winemenubuilder.exe=d"
dir=$(mktemp -d)
server=
cleanup() { [ -z "$server" ] || kill "$server" 2>/dev/null || true; rm -rf "$dir"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
win_path() { printf '%s' "Z:${1//\//\\}"; }
unix_of() { winepath -u "$(wine cmd /c echo "%$1%" </dev/null 2>/dev/null | tr -d '\r')" 2>/dev/null; }
reg_value() { wine reg query "$1" /v "$2" </dev/null 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"; }
# Waits up to a minute for a command to succeed (processes wine starts run on after it returns).
eventually() { for _ in $(seq 600); do "$@" && return 0; sleep 0.1; done; return 1; }

uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vantore'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
root=$(unix_of LOCALAPPDATA)/Programs/Vantore
appdata=$(unix_of APPDATA)
shortcut="$appdata/Microsoft/Windows/Start Menu/Programs/Vantore Desktop Tracker.lnk"
data="$appdata/com.morvik.vantore"
# What an aborted earlier run may have left in the shared wine prefix.
rm -rf "$root" "$shortcut" "$data"
wine reg delete "$uninstall_key" /f </dev/null >/dev/null 2>&1 || true

# --- install
wine "$setup" /S </dev/null >/dev/null 2>&1 || fail "the installer failed"
version=$(tr -d '\r\n' <"$root/current")
[ "$version" = 1.3.0 ] || fail "current names '$version'"
for file in vantore-launcher.exe uninstall.exe versions/1.3.0/vantore.exe versions/1.3.0/vantore-headless.exe; do
  [ -f "$root/$file" ] || fail "$file is missing"
done
[ -f "$shortcut" ] || fail "no Start-menu entry"
[ "$(reg_value "$uninstall_key" DisplayVersion)" = 1.3.0 ] || fail "no uninstall entry with the version"
[ "$(reg_value "$uninstall_key" DisplayName)" = "Vantore Desktop Tracker" ] || fail "no uninstall entry name"
case "$(reg_value "$uninstall_key" QuietUninstallString)" in
  *'\uninstall.exe" /S') ;; *) fail "no silent uninstall command" ;;
esac
echo "installed into $root"

"$here/../../headless/windows_get_state.sh" "$root/versions/1.3.0/vantore-headless.exe"

# --- update 1.3.0 -> 1.4.0 through the dev server
update_done=skipped
if [ -x "$host_tools/devserver/vantore-devserver" ] && [ -x "$host_tools/package/vantore-package" ]; then
  "$host_tools/devserver/vantore-devserver" --port 0 >"$dir/server.out" 2>"$dir/server.err" &
  server=$!
  eventually grep -q 'listening on' "$dir/server.out" || fail "the dev server did not start"
  base=$(sed -n 's/.*listening on \(http[^ ]*\).*/\1/p' "$dir/server.out" | head -1)

  key=$("$host_tools/package/vantore-package" keygen --secret-key-file "$dir/secret" | sed -n 's/^public-key //p')
  name=$(basename "$helper")
  mkdir -p "$dir/1.4.0"
  cp "$probe" "$dir/1.4.0/$name"
  "$host_tools/package/vantore-package" pack --folder "$dir/1.4.0" --secret-key-file "$dir/secret" \
    --out "$dir/vantore-1.4.0.tar.gz" --version 1.4.0 --platform windows --arch x86_64 \
    --control-json "$dir/update.json" >/dev/null
  curl -sf -X PUT -H 'Content-Type: application/json' --data-binary "@$dir/update.json" "$base/__control/update" >/dev/null ||
    fail "the dev server took no update"

  # The program of the installed version, trusting the test's key instead of the build's.
  cp "$helper" "$root/versions/1.3.0/$name"
  printf '%s\n' \
    "{\"id\":1,\"cmd\":\"login\",\"args\":{\"apiBase\":\"$base\",\"email\":\"ada@example.com\",\"password\":\"ada-demo-1815\"}}" \
    '{"id":2,"cmd":"acknowledge_policy","args":{}}' \
    '{"id":3,"cmd":"sim.run","args":{"task":"update"}}' >"$dir/input"
  VANTORE_TEST_UPDATE_KEY=$key wine "$root/versions/1.3.0/$name" --data-dir "$(win_path "$dir/data")" --simulated \
    <"$dir/input" >"$dir/output" 2>"$dir/stderr" || true
  eventually grep -q '"program"' "$dir/output" || { cat "$dir/output" "$dir/stderr"; fail "no version started after the update"; }
  python3 - "$dir/output" "$name" "$(win_path "$dir/data")" <<'PY'
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8") if l.strip()]
answers = {l["id"]: l for l in lines if "id" in l}
assert answers[1]["ok"] and answers[2]["ok"], lines
assert 3 not in answers, "the update pass ends in the restart"
started = next(l for l in lines if "program" in l)
assert started["program"].lower().endswith(("\\versions\\1.4.0\\" + sys.argv[2]).lower()), started
assert started["args"] == ["--data-dir", sys.argv[3], "--simulated"], started
print("restarted into", started["program"], "with the same arguments")
PY
  [ "$(tr -d '\r\n' <"$root/current")" = 1.4.0 ] || fail "current does not name 1.4.0"
  [ "$(ls "$root/versions")" = "$(printf '1.3.0\n1.4.0')" ] || fail "versions: $(ls "$root/versions")"
  # The launcher itself, as the Start menu and the Run key start it.
  wine "$root/vantore-launcher.exe" --launcher-program="$name" --autostart </dev/null >"$dir/launched" 2>/dev/null
  eventually grep -q '"program"' "$dir/launched" || fail "the launcher started nothing"
  python3 -c 'import json, sys; l = json.loads(open(sys.argv[1]).readline())
assert l["program"].lower().endswith(("\\versions\\1.4.0\\" + sys.argv[2]).lower()) and l["args"] == ["--autostart"], l' \
    "$dir/launched" "$name" || fail "the launcher did not start 1.4.0"
  echo "the launcher starts 1.4.0"

  # Right after an update to a version that cannot start (not a program) or ends at once with a
  # failure, the launcher goes back to the version that ran before and records the failed one.
  mkdir -p "$root/versions/1.5.0" "$root/versions/1.6.0"
  echo "not a program" >"$root/versions/1.5.0/$name"
  cp "$probe" "$root/versions/1.6.0/$name"
  for broken in 1.5.0 1.6.0; do
    echo "$broken" >"$root/current"
    VANTORE_PROBE_EXIT=$([ "$broken" = 1.6.0 ] && echo 3 || echo 0) wine "$root/vantore-launcher.exe" \
      --launcher-program="$name" --launcher-fallback=1.4.0 --autostart </dev/null >"$dir/rolled-$broken" 2>/dev/null
    eventually grep -qi 'versions\\\\1.4.0' "$dir/rolled-$broken" || fail "no way back from $broken: $(cat "$dir/rolled-$broken")"
    python3 -c 'import json, sys; l = json.loads(open(sys.argv[1]).read().splitlines()[-1])
assert l["program"].lower().endswith(("\\versions\\1.4.0\\" + sys.argv[2]).lower()) and l["args"] == ["--autostart"], l' \
      "$dir/rolled-$broken" "$name" || fail "the launcher did not go back from $broken"
    [ "$(tr -d '\r\n' <"$root/current")" = 1.4.0 ] || fail "current stays on $broken"
    [ "$(tr -d '\r\n' <"$root/failed-version")" = "$broken" ] || fail "$broken is not recorded as failed"
  done
  update_done=yes
  echo "a version that fails after an update is undone: the launcher starts 1.4.0 again"
fi

# --- uninstall: a data folder and a Run value as the program leaves them
mkdir -p "$data" && echo kept >"$data/marker"
wine reg add "$run_key" /v "Vantore Desktop Tracker" /d "\"$(win_path "$root")\\vantore-launcher.exe\" --autostart" /f \
  </dev/null >/dev/null 2>&1
wine "$root/uninstall.exe" /S </dev/null >/dev/null 2>&1 || fail "the uninstaller failed"
# The uninstaller runs on from a copy of itself.
eventually test ! -e "$root" || fail "left behind: $(cd "$root" && find . | head)"
[ ! -f "$shortcut" ] || fail "the Start-menu entry stayed"
[ -z "$(reg_value "$uninstall_key" DisplayName)" ] || fail "the uninstall entry stayed"
[ -z "$(reg_value "$run_key" "Vantore Desktop Tracker")" ] || fail "the Run value stayed"
[ "$(cat "$data/marker")" = kept ] || fail "the data folder went"
rm -rf "$data"
echo "uninstalled; the data folder stays"
[ "$update_done" = yes ] || { echo "update part skipped: no $host_tools/devserver/vantore-devserver"; exit 77; }

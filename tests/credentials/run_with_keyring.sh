#!/bin/sh
# Runs a test program inside a private D-Bus session with its own unlocked gnome-keyring-daemon,
# HOME and XDG folders, so that it never touches the keyring of the person running the tests.
# Usage: run_with_keyring.sh PROGRAM [ARGS...]
set -eu

if ! command -v dbus-run-session >/dev/null 2>&1 || ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
  echo "dbus-run-session or gnome-keyring-daemon missing (scripts/install-deps.sh installs them)" >&2
  VANTORE_KEYRING=missing exec "$@"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -p "$scratch/home" "$scratch/config" "$scratch/data" "$scratch/cache" "$scratch/runtime"
chmod 700 "$scratch/runtime"
# The daemon takes the bus's environment, so these are set before the session starts.
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
       XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime"
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL
export VANTORE_KEYRING=running

status=0
dbus-run-session -- sh -c '
  # In the foreground, so that its id is known and it is waited for at the end.
  printf %s vantore-test-keyring | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
  daemon=$!
  # Wait until it owns the Secret Service name, so no second daemon is activated on demand.
  tries=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
          org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ]; then echo "gnome-keyring-daemon did not come up" >&2; break; fi
    sleep 0.05
  done
  code=0
  "$@" || code=$?
  kill "$daemon" 2>/dev/null || true
  wait "$daemon" 2>/dev/null || true
  exit $code
' sh "$@" || status=$?
exit $status

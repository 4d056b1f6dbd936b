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
  . "$0"
  start_unlocked_keyring vantore-test-keyring
  code=0
  "$@" || code=$?
  kill "$keyring_pid" 2>/dev/null || true
  wait "$keyring_pid" 2>/dev/null || true
  exit $code
' "$(cd "$(dirname "$0")/../support" && pwd)/keyring.sh" "$@" || status=$?
exit $status

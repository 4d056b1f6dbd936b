#!/bin/sh
# Inside the private X and D-Bus session of tests/host/run_with_x.sh: starts an unlocked
# gnome-keyring-daemon (the program keeps its sign-in there), runs every desktop test one file
# at a time, and ends the daemon.
# Usage: in_session.sh TESTS_DIR
set -u
keyring=""
if command -v gnome-keyring-daemon >/dev/null 2>&1; then
  printf %s vantore-desktop-test | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  keyring=$!
  tries=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
          org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ]; then echo "gnome-keyring-daemon did not come up" >&2; break; fi
    sleep 0.05
  done
else
  echo "gnome-keyring-daemon missing: sign-ins are kept in the database fallback" >&2
fi
code=0
node --test --test-concurrency=1 --test-timeout=300000 "$1"/*.test.mjs || code=$?
if [ -n "$keyring" ]; then kill "$keyring" 2>/dev/null; wait "$keyring" 2>/dev/null; fi
exit $code

#!/bin/sh
# Inside the private X and D-Bus session of tests/host/run_with_x.sh: starts an unlocked
# gnome-keyring-daemon (the program keeps its sign-in there), runs every desktop test one file
# at a time, and ends the daemon.
# Usage: in_session.sh TESTS_DIR
set -u
keyring_pid=""
if command -v gnome-keyring-daemon >/dev/null 2>&1; then
  . "$(dirname "$0")/../support/keyring.sh"
  start_unlocked_keyring vantore-desktop-test
else
  echo "gnome-keyring-daemon missing: sign-ins are kept in the database fallback" >&2
fi
code=0
node --test --test-concurrency=1 --test-timeout=900000 "$1"/*.test.mjs || code=$?
if [ -n "$keyring_pid" ]; then kill "$keyring_pid" 2>/dev/null; wait "$keyring_pid" 2>/dev/null; fi
exit $code

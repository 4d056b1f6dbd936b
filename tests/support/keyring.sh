# Sourced by test runners inside a private D-Bus session: starts an unlocked
# gnome-keyring-daemon in the foreground (its id in $keyring_pid, so it can be ended and
# waited for) and waits until it owns the Secret Service name, so that no second daemon is
# activated on demand. Usage: start_unlocked_keyring PASSWORD
start_unlocked_keyring() {
  printf %s "$1" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  keyring_pid=$!
  tries=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
          org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ]; then echo "gnome-keyring-daemon did not come up" >&2; break; fi
    sleep 0.05
  done
}

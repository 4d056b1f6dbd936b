#!/bin/sh
# Runs the desktop tests: the real program, its page and the dev server on a private X server
# with a window manager, a private D-Bus session and an unlocked keyring of its own; then the
# program in a private headless sway session with its bar.
# Usage: tests/desktop/run.sh BUILD_DIR   (BUILD_DIR holds src/shell/vantore, vantore-window and
#        tools/devserver/vantore-devserver). Screenshots go to build/artefacts/desktop/.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)

for program in "$build/src/shell/vantore" "$build/src/shell/vantore-window" "$build/tools/devserver/vantore-devserver"; do
  [ -x "$program" ] || { echo "missing $program: build the vantore and vantore-devserver targets" >&2; exit 2; }
done
if [ ! -f "$root/ui/dist/index.html" ]; then
  (cd "$root/ui" && npm ci && npm run build)
fi

rm -rf "$root/build/artefacts/desktop"
mkdir -p "$root/build/artefacts/desktop"
# A sanitizer build of the program: GTK and its libraries keep objects for the whole process
# and never free them at exit, which is not a leak of ours.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
export VANTORE_BUILD_DIR="$build" VANTORE_ARTEFACTS="$root/build/artefacts/desktop"
status=0
"$root/tests/host/run_with_x.sh" "$here/in_session.sh" "$here" || status=$?
# The same program on a Wayland desktop (sway and its bar).
"$root/tests/host/run_with_sway.sh" --session "$here/wayland_session.sh" "$build" || status=$?
exit $status

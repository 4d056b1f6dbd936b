#!/usr/bin/env bash
# Makes both Linux packages with a throw-away signing key (scripts/package.sh, Release build in
# build/release) and checks them as a person would meet them:
#   - lintian (no errors; warnings are printed), desktop-file-validate, appstreamcli validate;
#   - the .deb installed on this machine with apt-get, started from /usr/bin (*.test.mjs here,
#     in a private X server, D-Bus session and keyring), and removed with dpkg -r, after which
#     none of its files is left. It is removed on every way out of this script, since the
#     machine is shared; a second run waits for the first (a lock);
#   - the per-user package installed into a private HOME, updated to 1.4.0 and uninstalled.
# Needs root (apt-get, dpkg). Usage: [VANTORE_SIGNING_KEY_FILE=FILE] tests/packages/run.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cd "$root"

scratch=$(mktemp -d)
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then dpkg -r vantore >/dev/null 2>&1 || echo "could not remove the vantore package" >&2; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A throw-away Ed25519 key in the update signing key's form (Base64 of seed and public key),
# unless one is given: the same key again rebuilds nothing.
key=${VANTORE_SIGNING_KEY_FILE:-$scratch/update.key}
if [ -z "${VANTORE_SIGNING_KEY_FILE:-}" ]; then
  openssl genpkey -algorithm ed25519 -out "$scratch/key.pem"
  {
    openssl pkey -in "$scratch/key.pem" -outform DER | tail -c 32
    openssl pkey -in "$scratch/key.pem" -pubout -outform DER | tail -c 32
  } | base64 -w0 >"$key"
fi
VANTORE_SIGNING_KEY_FILE="$key" scripts/package.sh
# The tests offer updates from the dev server of the same build.
cmake --build build/release --parallel "$(nproc)" --target vantore-devserver

packages="$root/build/packages"
deb=$(ls "$packages"/vantore_*_amd64.deb)
failures=0
check() {  # NAME COMMAND...
  echo "--- $1"
  if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}

lint() {
  lintian --fail-on error --tag-display-limit 0 "$deb"
}
check "lintian" lint
dpkg-deb -x "$deb" "$scratch/deb"
check "desktop-file-validate" desktop-file-validate "$scratch/deb/usr/share/applications/com.morvik.vantore.desktop"
check "appstreamcli validate" appstreamcli validate --no-net "$scratch/deb/usr/share/metainfo/com.morvik.vantore.metainfo.xml"

# One run at a time on this machine may own the system-wide package.
exec 9>/var/lock/vantore-package-test.lock
flock 9
if dpkg-query -W -f='${Status}' vantore 2>/dev/null | grep -q "ok installed"; then
  echo "FAILED: a vantore package is already installed here; remove it first (dpkg -r vantore)"
  exit 1
fi
installed=1
check "apt-get install" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb"

export VANTORE_BUILD_DIR="$root/build/release" VANTORE_PACKAGES="$packages" \
       VANTORE_SIGNING_KEY_FILE="$key"
check "installed programs" "$root/tests/host/run_with_x.sh" "$root/tests/desktop/in_session.sh" "$here"

check "dpkg -r" dpkg -r vantore
installed=0
leftovers() {
  local left
  left=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' | grep -v '/$' |
    while read -r file; do if [ -e "$file" ] || [ -L "$file" ]; then echo "$file"; fi; done)
  for folder in /usr/lib/vantore /usr/share/vantore /usr/share/doc/vantore; do
    [ -e "$folder" ] && left="$left $folder"
  done
  [ -z "$left" ] || { echo "left behind: $left"; return 1; }
}
check "dpkg -r leaves no files" leftovers

echo "package checks: $failures failed"
[ "$failures" -eq 0 ]

#!/bin/sh
# Installs Vantore Desktop Tracker for this user, without root, from the unpacked per-user
# package (this script's folder), or removes it again:
#
#   ./install.sh                 install (or replace) this version and make it the current one
#   ./install.sh --uninstall     remove the programs, the menu entry, the icons and the
#                                start-at-sign-in entry; the data folder
#                                (~/.local/share/com.morvik.vantore) is kept
#
# The installation is ~/.local/lib/vantore/versions/<version> with the link "current" to the
# version that runs; the program updates itself there. The menu entry and the icons go to
# ~/.local/share (or $XDG_DATA_HOME); desktops notice both folders change by themselves, and
# no icon cache is written there (a stale one would hide icons installed later).
set -eu

app_id=com.morvik.vantore
root="$HOME/.local/lib/vantore"
data_home="${XDG_DATA_HOME:-$HOME/.local/share}"
config_home="${XDG_CONFIG_HOME:-$HOME/.config}"
here=$(cd "$(dirname "$0")" && pwd -P)

uninstall() {
  for exe in /proc/[0-9]*/exe; do
    case "$(readlink "$exe" 2>/dev/null)" in
      "$root"/*) echo "Vantore is still running: quit it from its tray menu first." >&2; exit 1 ;;
    esac
  done
  # The start-at-sign-in entry is the program's own; it is removed only when it starts this
  # installation.
  autostart="$config_home/autostart/$app_id.desktop"
  if [ -f "$autostart" ] && grep -q "^Exec=.*$root/" "$autostart"; then rm -f "$autostart"; fi
  rm -f "$data_home/applications/$app_id.desktop"
  find "$data_home/icons/hicolor" -path "*/apps/$app_id.*" -exec rm -f {} + 2>/dev/null || true
  rm -rf "$root"
  echo "Vantore Desktop Tracker is removed; your data in $data_home/$app_id is kept."
}

install_version() {
  version=$(sed -n 's/.*"version" *: *"\([0-9][0-9.]*\)".*/\1/p' "$here/release.json")
  [ -n "$version" ] || { echo "$here/release.json names no version" >&2; exit 1; }
  [ -x "$here/vantore" ] || { echo "$here holds no vantore program" >&2; exit 1; }
  # The menu entry names the program by its full path; characters that a desktop entry's Exec
  # line treats specially would have to be escaped, so such a home folder is refused.
  case "$root" in
    *[\"\`\$\\%]* | *"
"*) echo "cannot install under $root: the path holds a quote, \$, \\, % or a line break" >&2; exit 1 ;;
  esac

  mkdir -p "$root/versions"
  target="$root/versions/$version"
  if [ "$here" != "$target" ]; then
    # Copied beside the versions first and renamed into place, so that a version folder is
    # never half there.
    incoming="$root/versions/.incoming-$$"
    rm -rf "$incoming"
    cp -a "$here" "$incoming"
    rm -rf "$target"
    mv "$incoming" "$target"
  fi
  ln -s "versions/$version" "$root/.current-$$"
  mv -T "$root/.current-$$" "$root/current"

  mkdir -p "$data_home/applications"
  sed "s|^Exec=.*|Exec=\"$root/current/vantore\"|" "$target/share/applications/$app_id.desktop" \
    >"$data_home/applications/$app_id.desktop"
  (cd "$target/share/icons" && find hicolor -type f -name "$app_id.*") | while read -r icon; do
    mkdir -p "$data_home/icons/$(dirname "$icon")"
    cp "$target/share/icons/$icon" "$data_home/icons/$icon"
  done
  echo "Vantore Desktop Tracker $version is installed in $root."
  echo "Start it from the applications menu or with: $root/current/vantore"
}

case "${1:-}" in
  "") install_version ;;
  --uninstall) uninstall ;;
  *) echo "usage: $0 [--uninstall]" >&2; exit 2 ;;
esac

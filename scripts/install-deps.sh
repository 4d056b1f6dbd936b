#!/usr/bin/env bash
# Installs every Debian package the project builds and tests with, or only the packages given
# as arguments. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates openssl tzdata
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3
  nlohmann-json3-dev libspdlog-dev libfmt-dev
  libcurl4-openssl-dev libcpp-httplib-dev libsodium-dev libarchive-dev libwebp-dev
  libproxy-dev libproxy1-plugin-gsettings dconf-cli tinyproxy
  libsecret-1-dev libsecret-tools gnome-keyring dbus
  libx11-dev libxi-dev libxrandr-dev libxext-dev libatspi2.0-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev webkit2gtk-driver
  xvfb openbox xdotool wmctrl x11-xserver-utils x11-utils dbus-x11 at-spi2-core chromium
)

[ $# -gt 0 ] && packages=("$@")

sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_if_needed apt-get update -qq
  sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

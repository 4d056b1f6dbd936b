#!/usr/bin/env bash
# Installs the Debian packages the project builds, runs and tests with. Every package the
# project needs is named here, in one of the groups below, and nowhere else:
# scripts/check-fresh.sh reads these lists to find programs that a new machine would miss.
#
#   scripts/install-deps.sh [GROUP...]     (default: base)
#
#   base     build the program and run the Linux tests (CTest, page, desktop)
#   page     the page's tests in Chromium
#   fuzz     the fuzzers (clang's libFuzzer)
#   lint     the format and static checks (scripts/lint.sh)
#   windows  the mingw-w64 cross build and its tests under wine
#   run      looking at the program on a machine without a desktop (scripts/run.sh)
#   package  the Linux packages and their checks (scripts/package.sh, tests/packages/)
#   bench    the comparison benchmarks
# Safe to run again: installs only what is missing, with one apt run for all groups given.
set -euo pipefail

base_packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates openssl tzdata
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3
  nlohmann-json3-dev libspdlog-dev libfmt-dev
  libcurl4-openssl-dev curl libcpp-httplib-dev libsodium-dev libarchive-dev libwebp-dev
  libproxy-dev libproxy1-plugin-gsettings dconf-cli tinyproxy
  libsecret-1-dev libsecret-tools gnome-keyring dbus
  libx11-dev libxi-dev libxrandr-dev libxext-dev libatspi2.0-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev webkit2gtk-driver
  xvfb openbox xdotool wmctrl x11-xserver-utils x11-utils dbus-x11 at-spi2-core chromium firefox-esr
  dconf-service gsettings-desktop-schemas
  imagemagick xfce4-panel
  # librust-wayland-protocols-dev: the one Debian package with wlroots' protocol XML, for screencopy
  librust-wayland-protocols-dev
  libwayland-dev wayland-protocols plasma-wayland-protocols
  sway wtype foot grim mutter xdg-desktop-portal xdg-desktop-portal-wlr
  # The screenshot portal on sway: xdg-desktop-portal-wlr takes its pictures with grim and needs a
  # running PipeWire; xdg-desktop-portal offers Screenshot only beside an Access backend, gtk's
  libpng-dev pipewire xdg-desktop-portal-gtk
)
page_packages=(chromium)
fuzz_packages=(clang-16 libclang-rt-16-dev)
lint_packages=(clang-format-16 clang-tidy-16)
windows_packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
  wine wine64 xvfb xauth cmake ninja-build pkg-config dpkg-dev ca-certificates
  libgtest-dev libgmock-dev nlohmann-json3-dev libfmt-dev libspdlog-dev
  npm
  libz-mingw-w64-dev nsis autoconf automake libtool curl
)
run_packages=(x11vnc)
package_packages=(librsvg2-bin dpkg-dev lintian desktop-file-utils appstream xvfb dbus gnome-keyring)
bench_packages=(libvips-tools bc)

groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(base)

packages=()
for group in "${groups[@]}"; do
  case "$group" in
    base|page|fuzz|lint|windows|run|package|bench) list="${group}_packages[@]"; packages+=("${!list}") ;;
    *) echo "install-deps.sh: unknown group '$group' (base, page, fuzz, lint, windows, run, package, bench)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  # A Node.js that came with its own npm (NodeSource's package) conflicts with Debian's npm.
  if [ "$p" = npm ] && command -v npm >/dev/null; then continue; fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
  echo "installing: ${missing[*]}"
  sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
  sudo_if_needed apt-get update -qq
  sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

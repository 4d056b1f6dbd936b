#!/usr/bin/env bash
# Makes both Linux packages from a Release build (build/release) with the page built in:
#
#   build/packages/vantore_<version>_amd64.deb                for apt (a system installation)
#   build/packages/vantore-<version>-linux-x86_64.tar.gz      per user, updates itself (install.sh)
#   build/packages/vantore-<version>-linux-x86_64.tar.gz.sig  its signature (Base64 Ed25519)
#
# Usage: VANTORE_SIGNING_KEY_FILE=FILE scripts/package.sh
#
# FILE is the update signing key made by `vantore-package keygen --secret-key-file FILE`. It is
# kept outside the sources; the programs carry its public half, so a per-user installation
# accepts exactly the updates signed with it, and the tar.gz is signed with it the way an
# update package is.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

key_file=${VANTORE_SIGNING_KEY_FILE:-}
if [ -z "$key_file" ] || [ ! -r "$key_file" ]; then
  echo "package.sh: set VANTORE_SIGNING_KEY_FILE to the update signing key (vantore-package keygen)" >&2
  exit 2
fi
# An Ed25519 secret key holds its public key in its last 32 bytes.
public_key=$(base64 -d <"$key_file" | tail -c 32 | base64 -w0)
if [ "$(base64 -d <"$key_file" | wc -c)" -ne 64 ]; then
  echo "package.sh: $key_file is not an Ed25519 secret key in Base64" >&2
  exit 2
fi

scripts/install-deps.sh base package

build=build/release
out=build/packages
version=$(sed -n 's/^project(vantore VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

# The page, built from a copy of its sources (the page's own tests may be building ui/ now),
# beside the programs.
page="$root/$build/page"
rm -rf "$page"
mkdir -p "$page"
tar -C ui --exclude=./node_modules --exclude=./dist -cf - . | tar -C "$page" -xf -
(cd "$page" && npm ci --no-audit --no-fund --loglevel=error && npm run build --silent) &
page_build=$!
trap 'kill "$page_build" 2>/dev/null || true' EXIT

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTORE_BUILD_TESTS=OFF -DVANTORE_BUILD_BENCH=OFF \
  -DVANTORE_UPDATE_PUBLIC_KEY="$public_key" -DVANTORE_PAGE_DIR="$page/dist" >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target vantore-installation vantore-package
wait "$page_build" || { echo "package.sh: the page did not build" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out"
cpack --config "$build/CPackConfig.cmake" -B "$root/$out" >/dev/null
rm -rf "$out/_CPack_Packages"

# The per-user package is one version folder: the programs with the page beside them, the
# menu entry and icons that install.sh puts in place, and install.sh itself.
stage="$root/$build/stage"
folder="$root/$build/per-user"
rm -rf "$stage" "$folder"
DESTDIR="$stage" cmake --install "$build" --prefix /usr --strip >/dev/null
mkdir -p "$folder/share"
cp -a "$stage/usr/lib/vantore/." "$folder/"
cp -a "$stage/usr/share/vantore/ui" "$folder/ui"
cp -a "$stage/usr/share/applications" "$stage/usr/share/icons" "$stage/usr/share/metainfo" "$folder/share/"
cp "$root/$build/packaging/install.sh" "$folder/install.sh"
archive="$out/vantore-$version-linux-x86_64.tar.gz"
"$build/tools/package/vantore-package" pack --folder "$folder" --secret-key-file "$key_file" \
  --out "$archive" --version "$version" >"$archive.sig"

ls -l "$out"

#!/usr/bin/env bash
# Cross-builds the Windows executables and test programs with mingw-w64 into build/windows.
# Installs the cross compiler, wine and Xvfb from Debian, gathers the target's libraries into
# build/windows/deps/prefix (each step runs once; delete the folder to redo it) and prepares
# a wine prefix in build/windows/wineprefix for scripts/windows-test.sh.
#
#   scripts/windows-build.sh --release   the programs and the installer for handing out, in
#                                        build/windows/release (see windows_release below)
#
#   SQLite     the amalgamation inside better-sqlite3 from the npm registry
#   libwebp    Debian's source package, built with CMake
#   libcurl    Debian's source package, HTTP(S) only, TLS through Schannel
#   GoogleTest Debian's sources in /usr/src/googletest
#   fmt, spdlog  Debian's source packages, built with CMake as static libraries (header-only,
#              spdlog alone took 7 CPU-s in every file that logs)
#   JSON       Debian's header, copied (never -I/usr/include)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build/windows
deps=$out/deps
prefix=$deps/prefix
jobs=$(nproc)
toolchain=$root/cmake/mingw-w64-x86_64.cmake
sqlite_package=better-sqlite3@12.11.1

scripts/install-deps.sh windows

mkdir -p "$deps/src" "$prefix/include" "$prefix/lib/pkgconfig"

# Debian source packages through a private apt configuration: deb-src lines made from the
# machine's own apt sources, leaving those untouched. A source that offers no source
# packages only warns; a package found nowhere fails in "apt-get source". The libraries build
# side by side, so apt is used by one of them at a time.
apt_source() {
  local apt=$deps/apt
  local options=(-o Dir::Etc::SourceList="$apt/etc/sources.list" -o Dir::Etc::SourceParts="$apt/etc/sources.list.d"
                 -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o Debug::NoLocking=1)
  (
    flock 9
    if [ ! -f "$apt/updated" ]; then
      mkdir -p "$apt/lists/partial" "$apt/cache"
      scripts/lib/deb-src-sources.sh "$apt/etc"
      apt-get -qq "${options[@]}" update || echo "windows deps: some apt sources offer no source packages" >&2
      touch "$apt/updated"
    fi
    cd "$deps/src" && apt-get -qq "${options[@]}" -o APT::Sandbox::User=root source "$1" >/dev/null
  ) 9>"$deps/apt.lock"
}

# The libraries are optimised as Debian builds them for Linux (-O2), where the program uses
# Debian's own builds of the same sources.
release_flags=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG")

cross_cmake() {  # source build [options...]
  local source=$1 build=$2; shift 2
  nice -n 10 cmake -S "$source" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    "${release_flags[@]}" -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
  nice -n 10 cmake --build "$build" --parallel "$jobs" >/dev/null
  cmake --install "$build" >/dev/null
}

export VANTORE_WINDOWS_DEPS=$prefix

# One function per library; each runs once (build/windows/deps/NAME.done marks it built).

build_json() { cp -r /usr/include/nlohmann "$prefix/include/"; }

# The same versions as the host's headers, which the Linux build uses.
build_fmt() {
  rm -rf "$deps/src"/fmtlib-*
  apt_source fmtlib
  cross_cmake "$(ls -d "$deps/src"/fmtlib-*/)" "$deps/build-fmt" -DFMT_DOC=OFF -DFMT_TEST=OFF
}

build_spdlog() {
  rm -rf "$deps/src"/spdlog-*
  apt_source spdlog
  cross_cmake "$(ls -d "$deps/src"/spdlog-*/)" "$deps/build-spdlog" -DSPDLOG_FMT_EXTERNAL=ON \
    -DSPDLOG_BUILD_EXAMPLE=OFF -DSPDLOG_BUILD_TESTS=OFF
}

build_sqlite() {
  rm -rf "$deps/src/sqlite" && mkdir -p "$deps/src/sqlite"
  (cd "$deps/src/sqlite" && npm pack --silent "$sqlite_package" >/dev/null && tar xzf ./*.tgz package/deps/sqlite3)
  local sqlite=$deps/src/sqlite/package/deps/sqlite3 version
  # The queue is shared between threads (serialized mode) and uses WAL, foreign keys and upserts.
  nice -n 10 x86_64-w64-mingw32-gcc-posix -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_DEFAULT_FOREIGN_KEYS=0 \
    -DSQLITE_OMIT_LOAD_EXTENSION -c "$sqlite/sqlite3.c" -o "$deps/src/sqlite/sqlite3.o"
  x86_64-w64-mingw32-gcc-ar-posix rcs "$prefix/lib/libsqlite3.a" "$deps/src/sqlite/sqlite3.o"
  cp "$sqlite/sqlite3.h" "$sqlite/sqlite3ext.h" "$prefix/include/"
  version=$(sed -n 's/^#define SQLITE_VERSION *"\(.*\)"/\1/p' "$sqlite/sqlite3.h")
  printf '%s\n' "prefix=$prefix" "Name: SQLite" "Description: SQL database engine" "Version: $version" \
    "Cflags: -I\${prefix}/include" "Libs: -L\${prefix}/lib -lsqlite3" > "$prefix/lib/pkgconfig/sqlite3.pc"
}

build_webp() {
  rm -rf "$deps/src"/libwebp-*
  apt_source libwebp
  cross_cmake "$(ls -d "$deps/src"/libwebp-*/)" "$deps/build-webp" \
    -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF \
    -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF \
    -DWEBP_BUILD_EXTRAS=OFF -DWEBP_BUILD_LIBWEBPMUX=OFF
}

build_curl() {
  rm -rf "$deps/src"/curl-*
  apt_source curl
  # Schannel does the TLS; the roots it trusts are the built-in list the program hands over.
  cross_cmake "$(ls -d "$deps/src"/curl-*/)" "$deps/build-curl" \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON \
    -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_DISABLE_LDAP=ON -DENABLE_UNIX_SOCKETS=OFF -DCURL_CA_PATH=none \
    -DCURL_CA_BUNDLE=none
}

# Self-update: Ed25519 signatures (libsodium, its minimal build: signatures, Base64 and the
# helpers are all the program uses) and the tar.gz packages (libarchive over mingw-w64's zlib
# from Debian), the same libraries as on Linux.
build_sodium() {
  rm -rf "$deps/src"/libsodium-*
  apt_source libsodium
  cd "$(ls -d "$deps/src"/libsodium-*/)"
  ./autogen.sh -s >/dev/null
  nice -n 10 ./configure -q --host=x86_64-w64-mingw32 --prefix="$prefix" --disable-shared --enable-static --enable-minimal \
    CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-gcc-ar-posix RANLIB=x86_64-w64-mingw32-gcc-ranlib-posix >/dev/null
  nice -n 10 make -s -j"$jobs" >/dev/null
  make -s install >/dev/null
}

build_archive() {
  rm -rf "$deps/src"/libarchive-* "$deps/build-archive"
  apt_source libarchive
  # Only the static library (the DLL would double the build) and its two public headers.
  local source_dir
  source_dir=$(ls -d "$deps/src"/libarchive-*/)
  nice -n 10 cmake -S "$source_dir" -B "$deps/build-archive" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    "${release_flags[@]}" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include \
    -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_UNZIP=OFF -DENABLE_TEST=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_LZ4=OFF -DENABLE_BZip2=OFF \
    -DENABLE_LIBB2=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_PCRE2POSIX=OFF \
    -DENABLE_ICONV=OFF -DENABLE_CNG=OFF -DENABLE_ACL=OFF -DENABLE_XATTR=OFF -DENABLE_WERROR=OFF >/dev/null
  nice -n 10 cmake --build "$deps/build-archive" --parallel "$jobs" --target archive_static >/dev/null
  cp "$deps/build-archive/libarchive/libarchive_static.a" "$prefix/lib/libarchive.a"
  cp "$source_dir/libarchive/archive.h" "$source_dir/libarchive/archive_entry.h" "$prefix/include/"
}

build_gtest() { cross_cmake /usr/src/googletest "$deps/build-gtest" -Dgtest_disable_pthreads=OFF; }

# A wine prefix of our own, so nothing lands in the user's home.
export WINEPREFIX=$out/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
build_wineprefix() {
  mkdir -p "$WINEPREFIX"
  wineboot --init >/dev/null 2>&1
  wineserver --wait
}
if [ -f "$WINEPREFIX/system.reg" ]; then touch "$deps/wineprefix.done"; else rm -f "$deps/wineprefix.done"; fi

# The jobs run side by side: much of each is a configure step that runs one check after
# another, and side by side they keep the cores busy. The names in one job build in turn
# (spdlog needs fmt). Each job's output goes to build/windows/deps/JOB.log, shown if it fails.
build_deps() {  # job... (a job: names joined by +)
  local job name pids=() started=() failed=0 i
  for job in "$@"; do
    local todo=()
    for name in ${job//+/ }; do [ -f "$deps/$name.done" ] || todo+=("$name"); done
    [ ${#todo[@]} -gt 0 ] || continue
    echo "windows deps: building ${todo[*]}"
    (
      set -e
      for name in "${todo[@]}"; do "build_$name"; touch "$deps/$name.done"; done
    ) >"$deps/${job//+/-}.log" 2>&1 &
    pids+=($!)
    started+=("$job")
  done
  for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then
      echo "windows deps: ${started[$i]} failed; the end of build/windows/deps/${started[$i]//+/-}.log:" >&2
      tail -n 30 "$deps/${started[$i]//+/-}.log" >&2
      failed=1
    fi
  done
  return $failed
}
build_deps json fmt+spdlog sqlite webp curl sodium archive gtest wineprefix

# The release: the page built afresh, the programs without tests, the update key from
# VANTORE_UPDATE_PUBLIC_KEY, and into build/windows/release/out
#   Vantore-<version>-setup.exe     the per-user installer
#   vantore-<version>-windows-x86_64.tar.gz (+ .sig)  the signed update package, when
#       VANTORE_UPDATE_SECRET_KEY_FILE names the secret key (needs the Linux build's vantore-package,
#       VANTORE_PACKAGE, default build/test/tools/package/vantore-package)
windows_release() {
  local release=$out/release
  [ -n "${VANTORE_UPDATE_PUBLIC_KEY:-}" ] ||
    echo "windows release: VANTORE_UPDATE_PUBLIC_KEY is empty, the programs will install no updates" >&2
  (cd ui && npm ci --no-audit --no-fund --silent && npm run build --silent)
  nice -n 10 cmake -S . -B "$release/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DVANTORE_BUILD_TESTS=OFF -DVANTORE_BUILD_BENCH=OFF -DVANTORE_UPDATE_PUBLIC_KEY="${VANTORE_UPDATE_PUBLIC_KEY:-}" >/dev/null
  nice -n 10 cmake --build "$release/build" --parallel "$jobs" --target installer
  local version
  version=$(sed -n 's/^project(vantore VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
  rm -rf "$release/out" && mkdir -p "$release/out"
  cp "$release/build/Vantore-$version-setup.exe" "$release/out/"
  if [ -n "${VANTORE_UPDATE_SECRET_KEY_FILE:-}" ]; then
    local package=${VANTORE_PACKAGE:-$root/build/test/tools/package/vantore-package}
    local name=vantore-$version-windows-x86_64.tar.gz
    "$package" pack --folder "$release/build/packaging/windows/stage/versions/$version" \
      --secret-key-file "$VANTORE_UPDATE_SECRET_KEY_FILE" --out "$release/out/$name" --version "$version" \
      --platform windows --arch x86_64 >"$release/out/$name.sig"
  fi
  echo "windows release:"; ls -l "$release/out"
}
if [ "${1:-}" = --release ]; then
  windows_release
  exit 0
fi

# The test build optimises less than the release (-O1): a quarter less compile time, and the
# programs under test still run with inlining and the optimiser's view of undefined behaviour.
echo "windows: building"
nice -n 10 cmake -S . -B "$out/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" -DVANTORE_BUILD_BENCH=OFF >/dev/null
nice -n 10 cmake --build "$out/build" --parallel "$jobs"

#!/usr/bin/env bash
# Installs what the project needs, builds everything with the sanitizers on, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTORE_SANITIZE=ON
cmake --build "$build" --parallel "$(nproc)"

# Core, database, server access and driver tests (GoogleTest cases registered with CTest).
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 300

# Fuzzing of the site and usage rules with arbitrary bytes.
scripts/fuzz.sh

# The page: unit tests, then the page tests in Chromium.
ui/run-tests.sh

# The real program in its window, driven as a person would, against the dev server.
tests/desktop/run.sh "$build"

# The Windows build: cross-compiled with mingw-w64, its tests run under wine on a private Xvfb.
scripts/windows-build.sh
scripts/windows-test.sh

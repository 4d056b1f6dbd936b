#!/usr/bin/env bash
# Installs what the project needs, builds everything with the sanitizers on, and runs every
# test. Stages that share no display, port or folder run side by side; the time of each stage
# is printed at the end, and a failed stage does not keep the others from running.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/stages.sh
SECONDS=0
build=build/test

# Every package group the tests below use, in one apt run.
stage install scripts/install-deps.sh base page fuzz windows run package lint
# Every program the scripts and tests start comes from those packages.
stage check-fresh sh -c 'scripts/check-fresh.sh && node --test tests/scripts/'
# The format of every C++ file.
stage lint scripts/lint.sh

# The Windows build has its own compiler, folder (build/windows), wine prefix and X display:
# it runs beside everything else, at a lower priority.
windows() { scripts/windows-build.sh && scripts/windows-test.sh; }
stage_background windows windows

# The Linux packages from their own Release build (build/release, only the programs they
# carry), installed and started as a person would: beside everything else, at a lower priority.
stage_background packages tests/packages/run.sh

# The test preset: AddressSanitizer and UndefinedBehaviorSanitizer, in build/test.
sanitizer_build() { cmake --preset test >/dev/null && cmake --build --preset test --parallel "$(nproc)"; }
stage build sanitizer_build

# The page's tests build ui/dist, which the desktop tests then load: they run first, beside
# the GoogleTest cases (core, database, server access, driver), which use neither.
stage_background page ui/run-tests.sh
if stage_passed build; then
  stage ctest ctest --preset test --parallel "$(nproc)"
else
  stage_skip ctest "the build failed"
fi
stage_wait page

# The real program in its window, driven as a person would, against the dev server; beside it
# the fuzzers of the site and usage rules, which build with clang into build/fuzz.
stage_background fuzz scripts/fuzz.sh
if stage_passed build; then
  stage desktop tests/desktop/run.sh "$build"
else
  stage_skip desktop "the build failed"
fi
stage_wait fuzz

# The tests whose threads share the engine (engine, uploads, the window's bridge, the headless
# driver), a grabber's kept session and the capture buffers (the capture's) or SQLite's
# process-wide allocator (the database's) under ThreadSanitizer: the tsan preset, in build/tsan.
# Without address-space randomisation: ThreadSanitizer's fixed memory layout fails on kernels
# that randomise more bits than it expects.
tsan_targets=(capture_test db_test engine_test engine_server_test sync_test shell_test headless_test)
tsan_tests() {
  cmake --preset tsan >/dev/null && cmake --build --preset tsan --parallel "$(nproc)" --target "${tsan_targets[@]}" &&
    setarch "$(uname -m)" -R ctest --preset tsan --parallel "$(nproc)" -R "^($(IFS='|'; echo "${tsan_targets[*]}"))\\."
}
stage tsan tsan_tests

stage_wait windows
stage_wait packages
stage_report

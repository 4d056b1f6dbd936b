#!/usr/bin/env bash
# The project's lint. Always: the C++ format of every tracked source (.clang-format).
# With --tidy: clang-tidy (.clang-tidy) over the given sources, or over those changed since
# the branch left main, using the compile commands of a build (default build/test):
#
#   scripts/lint.sh                      # format only (the test command runs this)
#   scripts/lint.sh --tidy [FILE...]     # and the static checks
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh lint >/dev/null

mapfile -t sources < <(git ls-files '*.cpp' '*.h' | grep -v '^ui/')
clang-format-16 --dry-run --Werror "${sources[@]}"
echo "lint: format of ${#sources[@]} files checked"

[ "${1:-}" = --tidy ] || exit 0
shift
build=${VANTORE_LINT_BUILD:-build/test}
files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  base=$(git merge-base HEAD main 2>/dev/null || echo HEAD)
  mapfile -t files < <(git diff --name-only --diff-filter=AM "$base" -- 'src/*.cpp' 'tools/*.cpp' | grep -v '_win32\.cpp$' || true)
fi
[ ${#files[@]} -gt 0 ] || { echo "lint: no changed sources for clang-tidy"; exit 0; }
# clang 16 reads libstdc++ 12's <expected> only with the concepts level that g++ 12 reports.
clang-tidy-16 -p "$build" --quiet --extra-arg=-std=c++2b --extra-arg=-U__cpp_concepts \
  --extra-arg=-D__cpp_concepts=202002L --extra-arg=-Wno-builtin-macro-redefined \
  --extra-arg=-Wno-unknown-warning-option "${files[@]}"
echo "lint: clang-tidy passed on ${#files[@]} files"

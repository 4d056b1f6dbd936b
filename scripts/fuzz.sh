#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a fixed number of inputs
# (FUZZ_RUNS, default 200000). Longer runs by hand: FUZZ_RUNS=-1 scripts/fuzz.sh (until stopped).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh fuzz

out=build/fuzz
mkdir -p "$out"
# clang 16 implements what libstdc++'s std::expected needs but does not announce it yet.
flags=(-std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L -Wno-builtin-macro-redefined -g -O1
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -Isrc -DFMT_HEADER_ONLY)
apps=(src/apps/text_limits.cpp src/apps/interval_app_usage.cpp)
sites=(src/sites/site_key.cpp src/sites/browsers.cpp src/sites/page_title.cpp)
declare -A sources=(
  [site_key_fuzz]="tests/fuzz/site_key_fuzz.cpp ${sites[*]} ${apps[*]}"
  [page_title_fuzz]="tests/fuzz/page_title_fuzz.cpp ${sites[*]} ${apps[*]}"
  [normalize_usage_fuzz]="tests/fuzz/normalize_usage_fuzz.cpp ${apps[*]}"
)
# Each source compiles once (the rules are shared by the targets); the targets are linked from them.
mkdir -p "$out/objects"
object() { echo "$out/objects/$(basename "${1%.cpp}").o"; }
for source in tests/fuzz/*_fuzz.cpp "${sites[@]}" "${apps[@]}"; do
  clang++-16 "${flags[@]}" -c "$source" -o "$(object "$source")"
done
passed=0
failed=0
for target in site_key_fuzz page_title_fuzz normalize_usage_fuzz; do
  objects=()
  for source in ${sources[$target]}; do objects+=("$(object "$source")"); done
  clang++-16 "${flags[@]}" "${objects[@]}" -o "$out/$target"
  mkdir -p "$out/corpus-$target"
  if "$out/$target" -runs="${FUZZ_RUNS:-200000}" -seed=1 -max_len=512 "$out/corpus-$target" > "$out/$target.log" 2>&1; then
    echo "fuzz $target: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$out/$target.log")"
    passed=$((passed + 1))
  else
    echo "fuzz $target FAILED:"; tail -n 30 "$out/$target.log"
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

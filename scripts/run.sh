#!/usr/bin/env bash
# Installs what the project needs, builds it, and runs the agent.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTORE_BUILD_TESTS=OFF -DVANTORE_BUILD_BENCH=OFF
cmake --build "$build" --parallel "$(nproc)"

data_dir="${XDG_DATA_HOME:-$HOME/.local/share}/com.morvik.vantore"
echo "vantore-headless: type one JSON command per line, e.g. {\"id\":1,\"cmd\":\"get_state\",\"args\":{}}" >&2
exec "$build/tools/headless/vantore-headless" --data-dir "$data_dir" "$@"

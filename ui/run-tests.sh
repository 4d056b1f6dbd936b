#!/usr/bin/env bash
# Builds the page and runs its tests: unit tests, then the page tests in Debian's Chromium.
# Safe to run again; installs Chromium only when it is missing.
set -euo pipefail
cd "$(dirname "$0")"

sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

if ! dpkg-query -W -f='${Status}' chromium 2>/dev/null | grep -q "install ok installed"; then
  echo "installing: chromium"
  sudo_if_needed apt-get update -qq
  sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends chromium
fi

npm ci --no-audit --no-fund
# Unit tests, then a fresh build and the page tests against it.
npm test

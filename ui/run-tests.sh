#!/usr/bin/env bash
# Builds the page and runs its tests: unit tests, then the page tests in Debian's Chromium.
# Safe to run again; installs Chromium only when it is missing.
set -euo pipefail
cd "$(dirname "$0")"

../scripts/install-deps.sh page

npm ci --no-audit --no-fund
# Unit tests, then a fresh build and the page tests against it.
npm test

#!/bin/sh
# Fails when a script, test or benchmark of the project starts a program that a new machine
# would not have: every program must come from a Debian package named (or pulled in) by
# scripts/install-deps.sh, from the base system, or be one of the few things a new machine is
# expected to bring (Node.js 20 with npm, git, Python 3).
#   scripts/check-fresh.sh [--list]     (--list: every program found, its package and verdict)
set -eu
cd "$(dirname "$0")/.."
exec node scripts/check-fresh.mjs "$@"

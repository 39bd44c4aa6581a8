#!/usr/bin/env bash
# Builds (if needed) and starts the desktop program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
cd build
exec ./kvx208 "$@"

#!/usr/bin/env bash
# Builds everything and the Debian package build/kvx208_<version>_<arch>.deb;
# install it with: sudo apt-get install ./build/kvx208_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
cd build
cpack -G DEB

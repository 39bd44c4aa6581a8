#!/usr/bin/env bash
# Builds everything and the Debian packages build/kvx208_<version>_<arch>.deb
# and build/kvx208-sim_<version>_<arch>.deb, then checks them as a Debian
# maintainer would: lintian with no error and no warning, the desktop entry
# (desktop-file-validate) and the AppStream metadata (appstreamcli validate).
# Install with: sudo apt-get install ./build/kvx208_*.deb ./build/kvx208-sim_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
cd build
rm -f kvx208_*.deb kvx208-sim_*.deb
cpack -G DEB
lintian --display-info --fail-on error,warning kvx208_*.deb kvx208-sim_*.deb
desktop-file-validate packaging/*.desktop
appstreamcli validate --no-net packaging/*.metainfo.xml
echo "Packages:" kvx208_*.deb kvx208-sim_*.deb

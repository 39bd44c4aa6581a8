#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tool need; does
# nothing when they are all present.
set -euo pipefail
packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-serialport-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
  qcoro-qt6-dev libgl-dev fonts-dejavu-core
  # Chinese interface: a CJK font, and Qt's own Chinese dialogs and buttons.
  fonts-wqy-microhei qt6-translations-l10n
  # Live position plot (Charts needs the OpenGL development files to configure).
  qt6-charts-dev libqt6opengl6-dev
  # The Debian package: hardening flags, dependencies, manual pages, the
  # icon's sizes rendered from its SVG, and the checks a maintainer runs.
  dpkg-dev help2man qt6-svg-dev lintian desktop-file-utils appstream
  # Lines behind a network serial server: Telnet (RFC 2217) for the tool,
  # ser2net for the tests that put the simulator behind one.
  libtelnet-dev ser2net
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

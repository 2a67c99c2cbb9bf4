#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need (skips when present).
set -euo pipefail
PKGS=(build-essential cmake ninja-build pkg-config qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev libxcb1-dev
      libgtest-dev libgmock-dev googletest xvfb xauth xdotool x11-utils imagemagick
      fonts-dejavu-core python3 python3-dbfread python3-dbf pgdbf clang libclang-rt-14-dev)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

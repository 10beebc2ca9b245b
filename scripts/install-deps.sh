#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12 (as root or
# through sudo). Only missing packages are installed.
set -euo pipefail

PKGS=(
  cmake g++ make pkg-config ccache
  qt6-base-dev qt6-websockets-dev qt6-webengine-dev qt6-webchannel-dev
  qcoro-qt6-dev nlohmann-json3-dev libsodium-dev qtkeychain-qt6-dev libgtest-dev
  xvfb xauth trayer x11-utils imagemagick librsvg2-bin
  fonts-noto-cjk minisign lsof python3 python3-venv git
  dbus dbus-x11 gnome-keyring libsecret-tools python3-dbus python3-gi
  fonts-noto-color-emoji
  dpkg-dev file lintian desktop-file-utils appstream
  xdg-utils
)

# Node.js may come from elsewhere (NodeSource's package bundles npm and
# conflicts with Debian's): a working command counts as installed.
declare -A COMMAND_OF=([nodejs]=node [npm]=npm)

missing=()
for p in "${PKGS[@]}"; do
  if [ -n "${COMMAND_OF[$p]:-}" ] && command -v "${COMMAND_OF[$p]}" >/dev/null; then continue; fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js may come from another packaging that already bundles npm.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

#!/usr/bin/env bash
# Installs what is missing, builds, and starts ORLIX Desktop.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
build="${KESTRUM_BUILD_DIR:-$root/build}"
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found; starting under Xvfb."
  exec xvfb-run -a "$build/kestrum-desktop" "$@"
fi
exec "$build/kestrum-desktop" "$@"

#!/usr/bin/env bash
# Draws the app's icon from its vector source (icons/kestrum-desktop.svg)
# at every size the desktop's icon theme uses, into icons/hicolor/, and the
# 32 px picture the window and the tray load (icons/icon.png). The exported
# pictures are kept in the repository, so building needs no SVG renderer;
# run this after changing the drawing (needs rsvg-convert, Debian package
# librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/.."
src=icons/kestrum-desktop.svg
for size in 16 24 32 48 64 128 256; do
  mkdir -p "icons/hicolor/${size}x${size}"
  rsvg-convert -w "$size" -h "$size" "$src" -o "icons/hicolor/${size}x${size}/kestrum-desktop.png"
done
cp icons/hicolor/32x32/kestrum-desktop.png icons/icon.png

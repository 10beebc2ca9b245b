#!/usr/bin/env bash
# Turns the four SVG pictures into the 512x512 baseline JPEGs the page serves.
set -euo pipefail
cd "$(dirname "$0")"
out=../public/avatar
mkdir -p "$out"
for n in idle thinking happy proactive; do
  convert -density 96 "$n.svg" -background white -flatten -resize 512x512 -interlace none -quality 90 "$out/$n.jpg"
done

#!/usr/bin/env bash
# Renders the icon's PNG sizes from org.opalplayer.Opal.svg into icons/<size>/org.opalplayer.Opal.png.
# Run after changing the drawing, and commit the PNGs: the build installs
# them as they are. Needs rsvg-convert (Debian: librsvg2-bin).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
for size in 16 22 24 32 48 64 128 256; do
  mkdir -p "$here/icons/$size"
  rsvg-convert -w "$size" -h "$size" "$here/org.opalplayer.Opal.svg" -o "$here/icons/$size/org.opalplayer.Opal.png"
done

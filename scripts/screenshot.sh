#!/usr/bin/env bash
# Usage: scripts/screenshot.sh [OUT.png]
# Starts the player on the demo disc under a private Xvfb, lets it play for a
# few seconds on the virtual sound card, and saves a picture of its window
# (by default desktop/screenshots/opal-window.png, the picture the AppStream
# metainfo shows). It also checks that the window's WM_CLASS is the
# launcher's StartupWMClass, so the desktop puts the window under the
# launcher's icon.
#
# Needs Xvfb (Debian xvfb), import (imagemagick), xdotool and xprop
# (x11-utils): tools of this machine, not of the build. BUILD_DIR names the
# build to take the player from (default build/release, built here first).
# SCREENSHOT_DISPLAY chooses the display number (default 111).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/desktop/screenshots/opal-window.png}
build=${BUILD_DIR:-}
if [ -z "$build" ]; then
  build=$root/build/release
  nice "$root/scripts/build.sh" release --target opal
fi
bin=$build/bin
for tool in Xvfb import xdotool xprop; do
  command -v "$tool" >/dev/null || { echo "screenshot.sh: $tool is missing" >&2; exit 2; }
done

demo=$("$bin/opal-cli" drives | awk -v cue="$bin/demo/demo.cue" '$NF == cue { print $1; exit }') || true
[ -n "$demo" ] || { echo "screenshot.sh: the demo disc is not in the drive list" >&2; exit 1; }

work=$(mktemp -d /tmp/opal-screenshot-XXXXXX)
display=":${SCREENSHOT_DISPLAY:-111}"
xvfb= player=
cleanup() {
  [ -n "$player" ] && kill "$player" 2>/dev/null && wait "$player" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/cfg" "$work/data" "$work/rt"
chmod 700 "$work/rt"
printf '; opal settings 1\n\n[\\\\Software\\\\Orvo Inc.\\\\QPX\\\\Opal 1.0]\nDriveIndex=%s\n' \
  "$demo" >"$work/cfg/machine.reg"

Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 1 50); do xdotool getdisplaygeometry --display "$display" >/dev/null 2>&1 && break; sleep 0.1; done

# Private settings and data; the desktop's GSettings only in memory; the
# demo disc's titles come with it as CD-Text.
DISPLAY=$display XDG_RUNTIME_DIR=$work/rt OPAL_CONFIG_DIR=$work/cfg OPAL_DATA_DIR=$work/data \
  GSETTINGS_BACKEND=memory OPAL_AUDIO=virtual OPAL_VIRTUAL_AUDIO_SPEED=realtime OPAL_AUTOPLAY=1 \
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  "$bin/opal" >"$work/opal.log" 2>&1 &
player=$!

window=
for _ in $(seq 1 100); do
  window=$(DISPLAY=$display xdotool search --name '^Quavero CD Player - Opal Edition$' 2>/dev/null \
           | while read -r w; do
               DISPLAY=$display xprop -id "$w" WM_CLASS 2>/dev/null | grep -q '=' && { echo "$w"; break; }
             done) || true
  [ -n "$window" ] && break
  kill -0 "$player" 2>/dev/null || { cat "$work/opal.log" >&2; echo "screenshot.sh: the player ended" >&2; exit 1; }
  sleep 0.1
done
[ -n "$window" ] || { echo "screenshot.sh: no player window" >&2; exit 1; }

# The class Qt gives the window is the application's name.
class=$(DISPLAY=$display xprop -id "$window" WM_CLASS | sed -n 's/.*= "[^"]*", "\(.*\)"$/\1/p')
wanted=$(sed -n 's/^StartupWMClass=//p' "$root/desktop/org.opalplayer.Opal.desktop")
if [ "$class" != "$wanted" ]; then
  echo "screenshot.sh: the window's class is \"$class\", the launcher's StartupWMClass \"$wanted\"" >&2
  exit 1
fi

# Long enough for the title to scroll in and the analyser to fill.
sleep "${SCREENSHOT_DELAY:-6}"
mkdir -p "$(dirname "$out")"
DISPLAY=$display import -window "$window" "$out"
echo "screenshot.sh: $out ($(identify -format '%wx%h' "$out")), WM_CLASS class \"$class\""

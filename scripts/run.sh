#!/usr/bin/env bash
# Sets up, builds and starts the player on the demo disc, which it plays at
# once. Arguments are passed on to the player.
#
# The demo run keeps its settings in build/release/run-settings, so it never
# changes the drive your own settings name. Without a usable sound card the
# player plays on its virtual sound card (silent, in real time).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" release --target opal
bin="$root/build/release/bin"

# The demo disc is an image drive made by the build; its index follows the
# real drives, so ask the drive list for it.
demo=$("$bin/opal-cli" drives | awk -v cue="$bin/demo/demo.cue" '$NF == cue { print $1; exit }') || true
if [ -z "$demo" ]; then
  echo "run.sh: the demo disc ($bin/demo/demo.cue) is not in the drive list" >&2
  exit 1
fi

settings="$root/build/release/run-settings"
machine="$settings/machine.reg"
mkdir -p "$settings"
# Point the demo run's settings at the demo drive: the settings file's own
# format (see platform/SettingsStore.cpp), written whole on the first run; after
# that only its "DriveIndex" line changes, keeping what the player stored.
if [ -s "$machine" ] && grep -q '^DriveIndex=' "$machine"; then
  sed -i "s/^DriveIndex=.*/DriveIndex=$demo/" "$machine"
else
  printf '; opal settings 1\n\n[\\\\Software\\\\Orvo Inc.\\\\QPX\\\\Opal 1.0]\nDriveIndex=%s\n' \
    "$demo" >"$machine"
fi

# A sound card the player can use: the kernel lists one and a playback device
# node of it can be opened by this user.
have_card=no
if [ -r /proc/asound/cards ] && grep -qE '^ *[0-9]+ ' /proc/asound/cards; then
  for node in /dev/snd/pcmC*D*p; do
    if [ -r "$node" ] && [ -w "$node" ]; then
      have_card=yes
      break
    fi
  done
fi
if [ "$have_card" = yes ]; then
  echo "run.sh: playing on the sound card (ALSA)"
else
  echo "run.sh: no usable sound card (none in /proc/asound/cards, or no playback device"
  echo "        in /dev/snd that this user may open): playing on the virtual sound card,"
  echo "        silently, in real time"
  export OPAL_AUDIO=virtual OPAL_VIRTUAL_AUDIO_SPEED=realtime
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: built, but there is no display to show the player on (DISPLAY and" >&2
  echo "        WAYLAND_DISPLAY are both empty). Run this from a desktop session, or" >&2
  echo "        without a screen: xvfb-run -a scripts/run.sh" >&2
  exit 2
fi

echo "run.sh: starting $bin/opal on the demo disc (drive $demo)"
export OPAL_CONFIG_DIR="$settings" OPAL_AUTOPLAY=1
exec "$bin/opal" "$@"

#!/usr/bin/env bash
# Runs the optimised player on the demo disc under its own Xvfb for a while
# and prints what the whole process cost: CPU time (user + system, from
# /proc/PID/stat) as a percentage of one core over the measured span, and
# its peak resident memory (VmHWM). The player plays on the virtual sound
# card in real time, so the figures do not depend on a sound card.
#
# Usage: scripts/measure-player.sh [SECONDS] [-- PLAYER-ARGS...]
#   SECONDS          measured span (default 60), after a 5 s warm-up
# Environment:
#   MEASURE_DISPLAY  X display number for Xvfb (default 110)
#   MEASURE_STYLE    analyser style "SpectrumType" 0..6 (default 3, bars)
#   MEASURE_NOBUILD  1: use build/release/bin/opal as it is
#   MEASURE_BIN      another build's bin folder (implies MEASURE_NOBUILD), to
#                    measure two builds side by side
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
span=${1:-60}
shift || true
[ "${1:-}" = "--" ] && shift
display=${MEASURE_DISPLAY:-110}
style=${MEASURE_STYLE:-3}
bin="${MEASURE_BIN:-$root/build/release/bin}"

if [ "${MEASURE_NOBUILD:-0}" != 1 ] && [ -z "${MEASURE_BIN:-}" ]; then
  "$root/scripts/build.sh" release --target opal opal-cli >/dev/null
fi
demo=$("$bin/opal-cli" drives | awk -v cue="$bin/demo/demo.cue" '$NF == cue { print $1; exit }') || true
if [ -z "$demo" ]; then
  echo "measure-player.sh: the demo disc is not in the drive list" >&2
  exit 1
fi

work=$(mktemp -d)
xvfb_pid=""
player_pid=""
cleanup() {
  [ -n "$player_pid" ] && kill "$player_pid" 2>/dev/null && wait "$player_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/cfg" "$work/data" "$work/rt"
chmod 700 "$work/rt"
printf '; opal settings 1\n\n[\\\\Software\\\\Orvo Inc.\\\\QPX\\\\Opal 1.0]\nDriveIndex=%s\nSpectrumType=%s\n' \
  "$demo" "$style" >"$work/cfg/machine.reg"

Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do
  [ -e "/tmp/.X11-unix/X$display" ] && break
  sleep 0.1
done

# A runtime folder of its own: a player already running elsewhere is not
# this one's first instance.
DISPLAY=":$display" XDG_RUNTIME_DIR="$work/rt" OPAL_CONFIG_DIR="$work/cfg" OPAL_AUDIO=virtual OPAL_VIRTUAL_AUDIO_SPEED=realtime \
  OPAL_AUTOPLAY=1 "$bin/opal" "$@" >"$work/player.log" 2>&1 &
player_pid=$!

ticks() {
  # Fields 14 and 15 of /proc/PID/stat, counted after the command name's ")".
  local rest
  rest=$(sed 's/.*) //' "/proc/$player_pid/stat")
  awk '{ print $12 + $13 }' <<<"$rest"
}

# Each thread's ticks, as "tid name ticks" lines (the name may hold spaces).
thread_ticks() {
  local task rest
  for task in /proc/"$player_pid"/task/*; do
    rest=$(sed 's/.*) //' "$task/stat" 2>/dev/null) || continue
    printf '%s %s %s\n' "${task##*/}" "$(awk '{ print $12 + $13 }' <<<"$rest")" "$(tr ' ' '_' <"$task/comm")"
  done
}

sleep 5
kill -0 "$player_pid" 2>/dev/null || { echo "measure-player.sh: the player ended early" >&2; cat "$work/player.log" >&2; exit 1; }
hz=$(getconf CLK_TCK)
thread_ticks >"$work/threads0"
t0=$(ticks)
s0=$(date +%s.%N)
sleep "$span"
t1=$(ticks)
s1=$(date +%s.%N)
thread_ticks >"$work/threads1"
hwm=$(awk '/^VmHWM/ { print $2 }' "/proc/$player_pid/status")
rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$player_pid/status")
awk -v t="$((t1 - t0))" -v hz="$hz" -v s0="$s0" -v s1="$s1" -v hwm="$hwm" -v rss="$rss" -v style="$style" 'BEGIN {
  wall = s1 - s0
  printf "opal on the demo disc, analyser style %d, %.1f s measured\n", style, wall
  printf "cpu: %.2f %% of one core (%d ticks of 1/%d s)\n", 100 * t / hz / wall, t, hz
  printf "peak resident memory (VmHWM): %.1f MB; resident now (VmRSS): %.1f MB\n", hwm / 1024, rss / 1024
}'
# Where the time went: the threads that used any, busiest first.
awk -v hz="$hz" -v s0="$s0" -v s1="$s1" 'NR == FNR { before[$1] = $2; next }
  { used = $2 - before[$1]; if (used > 0) printf "  %-16s %.2f %%\n", $3, 100 * used / hz / (s1 - s0) }' \
  "$work/threads0" "$work/threads1" | sort -k2 -rn

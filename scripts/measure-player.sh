#!/usr/bin/env bash
# Runs the optimised player on the demo disc under its own Xvfb, in one or
# more states, and prints what the whole process cost in each: CPU time
# (user + system, from /proc/PID/stat) as a percentage of one core over the
# measured span, wake-ups per second (the voluntary context switches of all
# its threads, from /proc/PID/task/*/status: every wait the thread came back
# from), and its peak resident memory (VmHWM); then the threads that used
# any CPU or woke up. The player plays on the virtual sound card in real
# time, so the figures do not depend on a sound card.
#
# Usage: scripts/measure-player.sh [SECONDS] [-- PLAYER-ARGS...]
#   SECONDS          measured span (default 60), after a 5 s warm-up
# Environment:
#   MEASURE_STATES   states to measure, in order (default "playing"):
#                      playing  the disc plays (the analyser in its style)
#                      stopped  the disc is loaded, nothing plays
#                      paused   a play paused (through the desktop bus)
#                      hidden   a play with the window minimised (its Hide
#                               button, with no tray to hide to)
#   MEASURE_BINS     bin folders of builds to measure one after the other,
#                    for figures side by side (default: this checkout's
#                    release build, built first)
#   MEASURE_DISPLAY  X display number for Xvfb (default 110)
#   MEASURE_STYLE    analyser style "SpectrumType" 0..6 (default 3, bars)
#   MEASURE_NOBUILD  1: use build/release/bin as it is
#   MEASURE_BIN      one other build's bin folder (as MEASURE_BINS with one)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
span=${1:-60}
shift || true
[ "${1:-}" = "--" ] && shift
display=${MEASURE_DISPLAY:-110}
style=${MEASURE_STYLE:-3}
states=${MEASURE_STATES:-playing}
bins=${MEASURE_BINS:-${MEASURE_BIN:-$root/build/release/bin}}

if [ "${MEASURE_NOBUILD:-0}" != 1 ] && [ -z "${MEASURE_BINS:-}${MEASURE_BIN:-}" ]; then
  "$root/scripts/build.sh" release --target opal opal-cli >/dev/null
fi
for state in $states; do
  case "$state" in
    playing | stopped | paused | hidden) ;;
    *) echo "measure-player.sh: unknown state $state" >&2; exit 2 ;;
  esac
done
if [[ " $states " == *" hidden "* ]] && ! command -v xdotool >/dev/null; then
  echo "measure-player.sh: the hidden state needs xdotool" >&2
  exit 1
fi

work=$(mktemp -d)
xvfb_pid=""
player_pid=""
bus_pid=""
stop_player() {
  if [ -n "$player_pid" ]; then
    kill "$player_pid" 2>/dev/null && wait "$player_pid" 2>/dev/null || true
    player_pid=""
  fi
  if [ -n "$bus_pid" ]; then
    kill "$bus_pid" 2>/dev/null || true
    bus_pid=""
  fi
}
cleanup() {
  stop_player
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do
  [ -e "/tmp/.X11-unix/X$display" ] && break
  sleep 0.1
done

# "ticks wakeups" of the player: CPU ticks of the process, and the voluntary
# context switches of the threads it has now.
sample() {
  local rest ticks wakeups=0 task n
  rest=$(sed 's/.*) //' "/proc/$player_pid/stat")
  ticks=$(awk '{ print $12 + $13 }' <<<"$rest")
  for task in /proc/"$player_pid"/task/*; do
    n=$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$task/status" 2>/dev/null) || continue
    wakeups=$((wakeups + ${n:-0}))
  done
  echo "$ticks $wakeups"
}

# Each thread as "tid ticks wakeups name" (spaces in the name become _).
thread_sample() {
  local task rest
  for task in /proc/"$player_pid"/task/*; do
    rest=$(sed 's/.*) //' "$task/stat" 2>/dev/null) || continue
    printf '%s %s %s %s\n' "${task##*/}" "$(awk '{ print $12 + $13 }' <<<"$rest")" \
      "$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$task/status" 2>/dev/null || echo 0)" \
      "$(tr ' ' '_' <"$task/comm")"
  done
}

mpris() {
  DBUS_SESSION_BUS_ADDRESS=$bus dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.opal \
    /org/mpris/MediaPlayer2 "org.mpris.MediaPlayer2.Player.$1" >/dev/null
}

hz=$(getconf CLK_TCK)
printf '%-8s %-40s %9s %11s %9s\n' state build "cpu %" "wakeups/s" "VmHWM MB"
for state in $states; do
  for bin in $bins; do
    demo=$("$bin/opal-cli" drives | awk -v cue="$bin/demo/demo.cue" '$NF == cue { print $1; exit }') || true
    if [ -z "$demo" ]; then
      echo "measure-player.sh: the demo disc is not in the drive list of $bin" >&2
      exit 1
    fi
    rm -rf "$work/run"
    mkdir -p "$work/run/cfg" "$work/run/rt"
    chmod 700 "$work/run/rt"
    printf '; opal settings 1\n\n[\\\\Software\\\\Orvo Inc.\\\\QPX\\\\Opal 1.0]\nDriveIndex=%s\nSpectrumType=%s\n' \
      "$demo" "$style" >"$work/run/cfg/machine.reg"
    # A bus of its own, for the pause; and a runtime folder of its own: a
    # player already running elsewhere is not this one's first instance.
    read -r bus bus_pid < <(dbus-daemon --session --fork --print-address=1 --print-pid=1 | paste -sd' ')
    autoplay=1
    [ "$state" = stopped ] && autoplay=0
    DISPLAY=":$display" XDG_RUNTIME_DIR="$work/run/rt" OPAL_CONFIG_DIR="$work/run/cfg" \
      DBUS_SESSION_BUS_ADDRESS=$bus OPAL_AUDIO=virtual OPAL_VIRTUAL_AUDIO_SPEED=realtime \
      OPAL_AUTOPLAY=$autoplay "$bin/opal" "$@" >"$work/run/player.log" 2>&1 &
    player_pid=$!
    sleep 3
    case "$state" in
      paused) mpris Pause ;;
      hidden)
        # The Hide button, at the right of the title strip.
        wid=$(DISPLAY=":$display" xdotool search --pid "$player_pid" --onlyvisible | head -1)
        eval "$(DISPLAY=":$display" xdotool getwindowgeometry --shell "$wid")"
        DISPLAY=":$display" xdotool mousemove $((X + 289)) $((Y + 10)) click 1
        ;;
    esac
    sleep 2
    kill -0 "$player_pid" 2>/dev/null || { echo "measure-player.sh: the player ended early" >&2; cat "$work/run/player.log" >&2; exit 1; }
    thread_sample >"$work/threads0"
    read -r t0 w0 < <(sample)
    s0=$(date +%s.%N)
    sleep "$span"
    read -r t1 w1 < <(sample)
    s1=$(date +%s.%N)
    thread_sample >"$work/threads1"
    hwm=$(awk '/^VmHWM/ { print $2 }' "/proc/$player_pid/status")
    stop_player
    awk -v st="$state" -v b="$bin" -v t="$((t1 - t0))" -v w="$((w1 - w0))" -v hz="$hz" \
      -v s0="$s0" -v s1="$s1" -v hwm="$hwm" 'BEGIN {
      wall = s1 - s0
      if (length(b) > 40) b = "..." substr(b, length(b) - 36)
      printf "%-8s %-40s %9.2f %11.1f %9.1f\n", st, b, 100 * t / hz / wall, w / wall, hwm / 1024
    }'
    # Where the time and the wake-ups went: the threads that used or woke any.
    awk -v hz="$hz" -v s0="$s0" -v s1="$s1" 'NR == FNR { ticks[$1] = $2; wakes[$1] = $3; next }
      ($1 in ticks) { used = $2 - ticks[$1]; woke = $3 - wakes[$1]
        if (used > 0 || woke > 0)
          printf "           %-16s cpu %6.2f %%  wakeups/s %7.1f\n", $4, 100 * used / hz / (s1 - s0), woke / (s1 - s0) }' \
      "$work/threads0" "$work/threads1" | sort -k5 -rn
  done
done

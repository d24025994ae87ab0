#!/usr/bin/env bash
# What a start of opal-cli costs, for one or more builds side by side:
#   - the libraries loaded at start (ldd of opal-cli and of opal), and those
#     mapped by a running `opal-cli play` (/proc/PID/maps);
#   - the time from exec to the first audio of `opal-cli play` of a short
#     disc image: the first buffer the virtual card plays (in real time) and
#     records into a WAV file, seen as the first write to that file in an
#     strace log (the median of several runs);
#   - a real-time play of one track: peak memory (/usr/bin/time's maximum
#     resident set), CPU (user + system) over the play, and its voluntary
#     context switches.
#
# Usage: scripts/measure-start.sh [BIN...]
#   BIN   bin folders of release builds (default: this checkout's, built
#         first)
# Environment:
#   MEASURE_RUNS   starts timed per build (default 9)
#   MEASURE_TRACK  the demo disc's track played for CPU and memory (default 1)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${MEASURE_RUNS:-9}
track=${MEASURE_TRACK:-1}
if [ $# -eq 0 ]; then
  "$root/scripts/build.sh" release --target opal opal-cli >/dev/null
  set -- "$root/build/release/bin"
fi
for tool in strace /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "measure-start.sh: $tool is needed" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

libraries() { [ -x "$1" ] && ldd "$1" | grep -c '=>' || echo -; }

# Milliseconds from exec to the first audio of one start.
first_audio_ms() {
  local bin=$1 log=$work/strace.log wav=$work/played.wav
  rm -f "$wav"
  OPAL_AUDIO=virtual OPAL_VIRTUAL_AUDIO_SPEED=realtime OPAL_VIRTUAL_AUDIO_WAV=$wav \
    timeout 30 strace -f --seccomp-bpf -ttt -e trace=execve,openat,write -o "$log" \
    "$bin/opal-cli" play --image "$work/short.cue" --all >/dev/null 2>&1 || true
  awk -v wav="$wav" '
    /execve\(/ && start == "" { start = $2 }
    index($0, "\"" wav "\"") && /openat\(/ { fd = $NF }
    fd != "" && $0 ~ ("write\\(" fd ", ") && $NF + 0 >= 1024 { print int((($2 - start) * 1000) + 0.5); exit }
  ' "$log"
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print "-" }'; }

# The same short image for every build: three seconds of one track.
"$1/opal-cli" make-image "$work/short.cue" --seconds 3 >/dev/null

declare -a names libs_cli libs_gui maps first peak cpu wakes
for bin in "$@"; do
  b=$bin
  [ ${#b} -gt 28 ] && b="...${b: -25}"
  names+=("$b")
  libs_cli+=("$(libraries "$bin/opal-cli")")
  libs_gui+=("$(libraries "$bin/opal")")
  # A play under way: the shared objects it has mapped.
  OPAL_AUDIO=virtual OPAL_VIRTUAL_AUDIO_SPEED=realtime "$bin/opal-cli" play --image "$work/short.cue" \
    --all >/dev/null 2>&1 &
  pid=$!
  sleep 1
  maps+=("$(awk '$6 ~ /\.so/ { print $6 }' "/proc/$pid/maps" | sort -u | wc -l)")
  kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  for _ in $(seq "$runs"); do first_audio_ms "$bin"; done >"$work/first"
  first+=("$(median <"$work/first")")
  OPAL_AUDIO=virtual OPAL_VIRTUAL_AUDIO_SPEED=realtime /usr/bin/time -f '%M %U %S %e %w' -o "$work/time" \
    "$bin/opal-cli" play --image "$bin/demo/demo.cue" --track "$track" >/dev/null 2>&1
  read -r rss user sys elapsed voluntary <"$work/time"
  peak+=("$(awk -v k="$rss" 'BEGIN { printf "%.1f", k / 1024 }')")
  cpu+=("$(awk -v u="$user" -v s="$sys" -v e="$elapsed" 'BEGIN { printf "%.2f s (%.2f %%)", u + s, 100 * (u + s) / e }')")
  wakes+=("$(awk -v w="$voluntary" -v e="$elapsed" 'BEGIN { printf "%.1f", w / e }')")
done

row() {
  local label=$1
  shift
  printf '%-44s' "$label"
  for v in "$@"; do printf ' %28s' "$v"; done
  printf '\n'
}
row "" "${names[@]}"
row "libraries at start, opal-cli (ldd)" "${libs_cli[@]}"
row "libraries at start, opal (ldd)" "${libs_gui[@]}"
row "shared objects mapped by opal-cli play" "${maps[@]}"
row "exec to first audio, ms (median of $runs)" "${first[@]}"
row "opal-cli play track $track: peak memory, MiB" "${peak[@]}"
row "opal-cli play track $track: CPU user+sys" "${cpu[@]}"
row "opal-cli play track $track: wake-ups/s" "${wakes[@]}"

#!/usr/bin/env bash
# How long the player's main thread stalls while a drive spins up: the
# player runs under its own Xvfb and session bus on a simulated drive; a disc
# is taken out, then one is put in that takes SPINUP_MS to become ready, and
# all the while an MPRIS property is read every 20 ms. Prints the slowest
# answer and how many answers took longer than 100 ms. The bus answers for
# the player only from its main thread, so a stall there shows as a slow
# answer.
#
# Usage: scripts/measure-drive-stall.sh [BIN] [SPINUP_MS]
#   BIN        a folder holding opal, opal-cli and libqpxdae.so (default
#              build/test/bin); the simulated drive's spin-up is the
#              library's, so an older player measured against it must sit
#              beside this checkout's libqpxdae.so
#   SPINUP_MS  default 4000
# Environment: MEASURE_DISPLAY  X display number for Xvfb (default 111)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$root/build/test/bin}" && pwd)
spinup=${2:-4000}
display=${MEASURE_DISPLAY:-111}

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ctl="$work/drive.ctl"
echo "disc 150,2000,4000/8000" >"$ctl"
drive=$(OPAL_SIMDRIVE="$ctl" "$bin/opal-cli" drives | awk '/Simulated drive/ { print $1; exit }')
mkdir -p "$work/cfg" "$work/data" "$work/rt"
chmod 700 "$work/rt"
printf '; opal settings 1\n\n[\\\\Software\\\\Orvo Inc.\\\\QPX\\\\Opal 1.0]\nDriveIndex=%s\n' \
  "$drive" >"$work/cfg/machine.reg"

Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do
  [ -e "/tmp/.X11-unix/X$display" ] && break
  sleep 0.1
done

export DISPLAY=":$display" XDG_RUNTIME_DIR="$work/rt" OPAL_CONFIG_DIR="$work/cfg" \
  OPAL_DATA_DIR="$work/data" OPAL_AUDIO=virtual OPAL_SIMDRIVE="$ctl" SPINUP="$spinup" \
  ASAN_OPTIONS=detect_leaks=0
dbus-run-session -- python3 - "$bin/opal" "$ctl" <<'EOF'
import os, subprocess, sys, time
player, ctl = sys.argv[1], sys.argv[2]
spinup = int(os.environ["SPINUP"])
p = subprocess.Popen([player], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
call = ["gdbus", "call", "--session", "--timeout", "30", "--dest", "org.mpris.MediaPlayer2.opal",
        "--object-path", "/org/mpris/MediaPlayer2", "--method",
        "org.freedesktop.DBus.Properties.Get", "org.mpris.MediaPlayer2.Player", "PlaybackStatus"]
def ask():
    t = time.monotonic()
    ok = subprocess.run(call, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
    return ok, (time.monotonic() - t) * 1000
deadline = time.monotonic() + 30
while not ask()[0]:
    if time.monotonic() > deadline:
        sys.exit("the player did not come on the bus")
    time.sleep(0.1)
time.sleep(1)
def write(text):
    with open(ctl, "w") as f:
        f.write(text)
write("spinup %d\nnodisc\n" % spinup)
time.sleep(1.5)
write("spinup %d\ndisc 150,2000,4000/8000 \n" % spinup)
slowest, slow, n = 0.0, 0, 0
end = time.monotonic() + spinup / 1000 + 3
while time.monotonic() < end:
    ok, ms = ask()
    n += 1
    slowest = max(slowest, ms)
    slow += ms > 100
    time.sleep(0.02)
p.terminate()
p.wait(timeout=30)
print("answers %d, slowest %.0f ms, over 100 ms: %d" % (n, slowest, slow))
EOF

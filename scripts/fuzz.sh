#!/usr/bin/env bash
# Builds the preset-reader fuzzer with clang and libFuzzer in build/fuzz and
# runs it for the given number of seconds (default 180), starting from a few
# valid presets and the inputs of earlier findings (fuzz/regressions/). Not part of the test run: clang and its runtime are only
# needed here, so this script installs them itself when they are missing.
#   scripts/fuzz.sh [SECONDS] [extra libFuzzer options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-180}
shift || true

missing=()
for p in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build="$root/build/fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOPAL_FUZZ=ON -DOPAL_SANITIZE=ON -DOPAL_TESTS=OFF -DOPAL_BENCH=OFF -DOPAL_GUI=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
cmake --build "$build" -j2 --target fuzz_preset fuzz_preset_seeds

corpus="$build/corpus/preset"
seeds="$build/seeds/preset"
artifacts="$build/artifacts/"
mkdir -p "$corpus" "$seeds" "$artifacts"
"$build/bin/fuzz_preset_seeds" "$seeds"

# A reader that allocates more than 256 MB for one input counts as a finding
# (a length field taken at its word); so does a leak on an error path.
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 \
  "$build/bin/fuzz_preset" "$corpus" "$seeds" "$root/fuzz/regressions/preset" \
  -dict="$root/fuzz/preset.dict" -max_total_time="$seconds" -max_len=4096 \
  -rss_limit_mb=1024 -malloc_limit_mb=256 -artifact_prefix="$artifacts" -print_final_stats=1 "$@"

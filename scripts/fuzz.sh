#!/usr/bin/env bash
# Builds a libFuzzer target with clang in build/fuzz and runs it for the given
# number of seconds (default 180), starting from a few valid inputs and the
# inputs of earlier findings (fuzz/regressions/<target>/). Targets: "preset"
# (the equalizer preset reader, the default), "image" (the disc-image
# opener over cue sheets, cdrdao toc files and NRG images), "cddb" (a CDDB
# server's replies and entries), "musicbrainz" (the MusicBrainz answer
# reader) and "discinfo" (the disc-information files). Not part of the
# test run: clang and its runtime are only needed here, so this script
# installs them itself when they are missing.
#   scripts/fuzz.sh [preset|image|cddb|musicbrainz|discinfo] [SECONDS] [extra libFuzzer options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=preset
case "${1:-}" in
  preset|image|cddb|musicbrainz|discinfo) target=$1; shift ;;
esac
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
seeder=()
case "$target" in preset|image|discinfo) seeder=("fuzz_${target}_seeds") ;; esac
cmake --build "$build" -j2 --target "fuzz_$target" "${seeder[@]}"

corpus="$build/corpus/$target"
seeds="$build/seeds/$target"
artifacts="$build/artifacts/$target/"
mkdir -p "$corpus" "$seeds" "$artifacts" "$root/fuzz/regressions/$target"
data="$root/tests/data"
case "$target" in
  preset|image) "$build/bin/fuzz_${target}_seeds" "$seeds" ;;
  discinfo) "$build/bin/fuzz_discinfo_seeds" "$data/cddb-entries" "$seeds" ;;
  musicbrainz)
    # The first byte is the disc's track count: nine, as the answers' disc.
    for f in "$data"/musicbrainz/*.json; do
      { printf '\t'; cat "$f"; } >"$seeds/$(basename "$f")"
    done ;;
  cddb)
    # Each entry alone, and in a whole exchange on the line protocol.
    for f in "$data"/cddb-entries/*/*; do
      name=$(basename "$(dirname "$f")")-$(basename "$f")
      cp "$f" "$seeds/$name"
      { printf '201 server ready\r\n200 hello ok\r\n201 OK, level 6\r\n'
        printf '211 close matches\r\n%s %s Some Artist / Some Album\r\n.\r\n' \
          "$(basename "$(dirname "$f")")" "$(basename "$f")"
        printf '210 entry follows\r\n'; cat "$f"; printf '.\r\n230 bye\r\n'; } \
        >"$seeds/exchange-$name"
    done ;;
esac

if [ "$target" = preset ]; then
  # A reader that allocates more than 256 MB for one input counts as a finding
  # (a length field taken at its word); so does a leak on an error path.
  options=(-dict="$root/fuzz/preset.dict" -max_len=4096 -malloc_limit_mb=256)
  export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0
elif [ "$target" = image ]; then
  # libcdio keeps some of what it allocated for an image it refuses; those
  # leaks are its own, and a crash or a hang is what is looked for here.
  options=(-dict="$root/fuzz/image.dict" -max_len=8192 -timeout=10)
  export ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=0
else
  # Server answers and files written by others: a reader that allocates
  # more than 256 MB or stays on one input for 10 s is a finding, and so is
  # a leak.
  options=(-max_len=65536 -timeout=10 -malloc_limit_mb=256)
  export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0
fi
"$build/bin/fuzz_$target" "$corpus" "$seeds" "$root/fuzz/regressions/$target" \
  "${options[@]}" -max_total_time="$seconds" -rss_limit_mb=1024 \
  -artifact_prefix="$artifacts" -print_final_stats=1 "$@"

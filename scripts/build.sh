#!/usr/bin/env bash
# Usage: scripts/build.sh [release|test|tsan]
#   release: optimised program and benchmarks in build/release
#   test:    tests under AddressSanitizer and UndefinedBehaviorSanitizer in build/test
#   tsan:    tests under ThreadSanitizer in build/tsan
# The two test builds treat compiler warnings as errors.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}
case "$kind" in
  release) flags=(-DCMAKE_BUILD_TYPE=Release -DOPAL_TESTS=OFF -DOPAL_BENCH=ON) ;;
  test)    flags=(-DCMAKE_BUILD_TYPE=Debug -DOPAL_SANITIZE=ON -DOPAL_WERROR=ON -DOPAL_BENCH=OFF) ;;
  tsan)    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DOPAL_TSAN=ON -DOPAL_WERROR=ON -DOPAL_BENCH=OFF -DOPAL_GUI=OFF) ;;
  *) echo "unknown build kind: $kind" >&2; exit 2 ;;
esac
shift || true
cmake -S "$root" -B "$root/build/$kind" "${flags[@]}" >/dev/null
cmake --build "$root/build/$kind" -j "$(nproc)" "$@"

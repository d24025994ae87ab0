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
# ccache, when present, lets builds of several checkouts of this tree share
# their objects: paths below the checkout are hashed relative to it.
if command -v ccache >/dev/null; then
  launcher="env;CCACHE_BASEDIR=$root;CCACHE_NOHASHDIR=1;ccache"
  flags+=("-DCMAKE_CXX_COMPILER_LAUNCHER=$launcher" "-DCMAKE_C_COMPILER_LAUNCHER=$launcher")
fi
cmake -S "$root" -B "$root/build/$kind" "${flags[@]}" >/dev/null
cmake --build "$root/build/$kind" -j "$(nproc)" "$@"

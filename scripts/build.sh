#!/usr/bin/env bash
# Usage: scripts/build.sh [release|test|tsan]
#   release: optimised program and benchmarks in build/release
#   test:    tests under AddressSanitizer and UndefinedBehaviorSanitizer in build/test
#   tsan:    tests under ThreadSanitizer in build/tsan
#   package: the programs and the library for the Debian package in
#            build/package, installed under /usr, with Debian's hardening
#            flags (scripts/package.sh)
# The two test builds treat compiler warnings as errors.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}
case "$kind" in
  release) flags=(-DCMAKE_BUILD_TYPE=Release -DOPAL_TESTS=OFF -DOPAL_BENCH=ON) ;;
  test)    flags=(-DCMAKE_BUILD_TYPE=Debug -DOPAL_SANITIZE=ON -DOPAL_WERROR=ON -DOPAL_BENCH=OFF) ;;
  tsan)    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DOPAL_TSAN=ON -DOPAL_WERROR=ON -DOPAL_BENCH=OFF -DOPAL_GUI=OFF) ;;
  package)
    # Debian's flags for its packages, hardening included; without -g, as
    # the package ships stripped binaries and no debug-symbol package.
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    debflags() { dpkg-buildflags --get "$1" | sed -E 's/(^| )-g( |$)/ /g'; }
    flags=(-DCMAKE_BUILD_TYPE=Release -DOPAL_TESTS=OFF -DOPAL_BENCH=OFF -DOPAL_DEBIAN_PACKAGE=ON
           -DCMAKE_INSTALL_PREFIX=/usr
           "-DCMAKE_C_FLAGS=$(debflags CPPFLAGS) $(debflags CFLAGS)"
           "-DCMAKE_CXX_FLAGS=$(debflags CPPFLAGS) $(debflags CXXFLAGS)"
           "-DCMAKE_EXE_LINKER_FLAGS=$(debflags LDFLAGS)"
           "-DCMAKE_SHARED_LINKER_FLAGS=$(debflags LDFLAGS)"
           "-DCMAKE_MODULE_LINKER_FLAGS=$(debflags LDFLAGS)") ;;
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

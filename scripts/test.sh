#!/usr/bin/env bash
# Sets up, checks the layers and the format, builds with warnings as errors
# and runs every test (sanitizer build), runs the static analysis over what
# that build compiled, then the threaded suites once more under
# ThreadSanitizer, and last makes the Debian package and checks it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/check-layers.sh"
"$root/scripts/check-format.sh"
"$root/scripts/build.sh" test
cd "$root/build/test"
export QT_QPA_PLATFORM=offscreen
# LeakSanitizer's scan at exit can crash in its own tracer while it walks the
# dynamic thread-local storage of libraries loaded at run time (Qt's plugins,
# ALSA's); whether it does depends on the process's memory layout, not on a
# leak. Not tracking that storage keeps the scan, and the leak check, working.
# Full allocation stacks (Qt is built without frame pointers) let the
# suppressions name the few objects Qt itself leaves behind at exit.
export ASAN_OPTIONS="intercept_tls_get_addr=0:fast_unwind_on_malloc=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
ctest --output-on-failure -j "$(nproc)" --timeout 300
"$root/scripts/check-tidy.sh" "$root/build/test"
# The threaded playback code once more under ThreadSanitizer: only the test
# targets listed here are built there, and only the tests labelled tsan run
# (a target whose tests carry that label belongs in this list).
tsan_targets=(test_dsp test_stream test_eq test_player test_alsa_mixer)
"$root/scripts/build.sh" tsan --target "${tsan_targets[@]}"
cd "$root/build/tsan"
TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" ctest --output-on-failure -j "$(nproc)" -L tsan --timeout 300
# The Debian package, from an optimised build of the two programs and the
# library alone (no tests, no benchmarks): lintian, then installed into a
# scratch root, played from there and removed.
"$root/scripts/package.sh" --check

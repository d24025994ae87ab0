#!/usr/bin/env bash
# Usage: scripts/package.sh [--check]
# Builds the programs and the extraction library for the Debian package in
# build/package (optimised, with Debian's hardening flags, no tests or
# benchmarks) and makes build/package/opal_<version>_<arch>.deb with CPack.
# --check then also checks it: lintian, and tests/package/package-test.sh,
# which installs it into a scratch root and plays a disc image from there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
check=0
case "${1:-}" in
  --check) check=1 ;;
  "") ;;
  *) echo "usage: scripts/package.sh [--check]" >&2; exit 2 ;;
esac
"$root/scripts/install-deps.sh"
cd "$root"
"$root/scripts/build.sh" package
out="$root/build/package"
rm -f "$out"/opal_*.deb
(cd "$out" && cpack -G DEB >cpack.log) || { cat "$out/cpack.log" >&2; exit 1; }
debs=("$out"/opal_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "package.sh: cpack made no opal_*.deb" >&2
  exit 1
fi
deb=${debs[0]}
echo "package.sh: $deb"
[ "$check" -eq 1 ] || exit 0

# Errors and warnings both fail the check (README.md, "The Debian package",
# says what lintian still reports as information).
lintian --fail-on error,warning "$deb"
"$root/tests/package/package-test.sh" "$deb"

#!/usr/bin/env bash
# Fails when a C or C++ source or header of the checkout (every one that
# scripts/source-files.sh lists) differs from what clang-format makes of it
# with the root .clang-format; prints the first differences.
#   scripts/check-format.sh        check
#   scripts/check-format.sh --fix  format in place
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mapfile -d '' files < <("$root/scripts/source-files.sh" "$root")
if [ ${#files[@]} -eq 0 ]; then
  echo "format: no C or C++ files found" >&2
  exit 1
fi
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
report=$(mktemp)
trap 'rm -f "$report"' EXIT
if ! clang-format --dry-run -Werror "${files[@]}" 2>"$report"; then
  head -n 40 "$report" >&2
  n=$(grep -c 'error:' "$report" || true)
  echo "format: $n place(s) differ from .clang-format; scripts/check-format.sh --fix formats them" >&2
  exit 1
fi
echo "format: ${#files[@]} files match .clang-format"

#!/usr/bin/env bash
# Runs clang-tidy with the root .clang-tidy over every C and C++ source that
# scripts/source-files.sh lists and the build compiles, and over the
# checkout's headers they include; fails on any finding and prints them.
#   scripts/check-tidy.sh [BUILD_DIR]   (default: build/test, built first:
#                                        it needs compile_commands.json and
#                                        the headers Qt's moc generates)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/test}" && pwd)
db="$build/compile_commands.json"
[ -f "$db" ] || { echo "tidy: no $db; build first" >&2; exit 1; }
cd "$root"

# The sources the build compiles, as the database names them.
mapfile -d '' listed < <("$root/scripts/source-files.sh" "$root")
declare -A compiled=()
while IFS= read -r file; do compiled[$file]=1; done < <(
    grep -oE '"file": *"[^"]+"' "$db" | sed -E 's/"file": *"(.*)"/\1/')
files=()
for f in "${listed[@]}"; do
    case "$f" in *.c | *.cc | *.cpp | *.cxx) ;; *) continue ;; esac
    [ -n "${compiled[$root/$f]:-}" ] && files+=("$f")
done
[ ${#files[@]} -gt 0 ] || { echo "tidy: the build compiles none of the sources" >&2; exit 1; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# One clang-tidy a file, as many at once as there are processors; each
# writes its own report, so the reports do not interleave. GCC's own warning
# options in the build's flags are unknown to clang and are not findings.
printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 1 sh -c '
    report="$2/$(printf %s "$3" | tr / _).log"
    clang-tidy -p "$1" --quiet --extra-arg=-Wno-unknown-warning-option "$3" >"$report" 2>&1 ||
        echo "$3" >>"$2/failed"' sh "$build" "$out"

if [ -s "$out/failed" ]; then
    n=0
    while IFS= read -r f; do
        # Only the findings: clang-tidy's own tallies say nothing more.
        grep -vE '^[0-9]+ (warnings?|errors?)( and [0-9]+ errors?)? generated\.$' \
            "$out/$(printf %s "$f" | tr / _).log" >&2 || true
        n=$((n + 1))
    done < <(sort "$out/failed")
    echo "tidy: findings in $n of ${#files[@]} files (.clang-tidy); fix them, or where one is wrong, NOLINT the line with the reason" >&2
    exit 1
fi
echo "tidy: ${#files[@]} files without findings"

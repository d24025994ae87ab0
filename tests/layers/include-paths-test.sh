#!/usr/bin/env bash
# Compiles one planted include per line of the table with the include paths
# of a target: "TARGET pass|fail HEADER DIR:DIR:...". A pass must compile; a
# fail must stop on that very header, not found.
# Usage: include-paths-test.sh CXX TABLE
set -euo pipefail
cxx=$1
table=$2
work=$(mktemp -d /tmp/opal-include-paths-XXXXXX)
trap 'rm -rf "$work"' EXIT

failures=0
while read -r target expect header dirs; do
    flags=()
    IFS=: read -r -a list <<<"$dirs"
    for d in "${list[@]}"; do flags+=("-I$d"); done
    printf '#include "%s"\n' "$header" >"$work/planted.cpp"
    if "$cxx" -std=c++20 -fsyntax-only "${flags[@]}" "$work/planted.cpp" >"$work/out" 2>&1; then
        got=pass
    elif grep -qF "$header: No such file or directory" "$work/out"; then
        got=fail
    else
        got="an error of another kind"
    fi
    if [ "$got" != "$expect" ]; then
        echo "$target including $header: expected $expect, got $got" >&2
        sed 's/^/  /' "$work/out" | head -n 5 >&2
        failures=$((failures + 1))
    fi
done <"$table"

if [ "$failures" -gt 0 ]; then
    echo "$failures include path case(s) went wrong" >&2
    exit 1
fi
echo "include paths: every target sees the headers of what it links, and no others"

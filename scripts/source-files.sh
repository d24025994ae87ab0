#!/usr/bin/env bash
# Prints the C and C++ sources and headers of a checkout, NUL-separated and
# sorted: the files git tracks and the new ones it does not ignore, so a new
# folder or file is covered as soon as it exists. Outside a git checkout,
# every such file below the root but the build folders.
#   scripts/source-files.sh [ROOT]   (default: this checkout)
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
    git ls-files -z --cached --others --exclude-standard -- \
        '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp' |
        while IFS= read -r -d '' f; do
            # A tracked file deleted in the work tree is no longer a source.
            [ -f "$f" ] && printf '%s\0' "$f"
        done | sort -zu
else
    find . -path './build*' -prune -o -type f \
        \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.cxx' \
           -o -name '*.h' -o -name '*.hh' -o -name '*.hpp' \) -printf '%P\0' | sort -z
fi

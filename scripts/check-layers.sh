#!/usr/bin/env bash
# Fails when a source folder includes a header of a folder above it, when the
# engine below ui/ includes a Qt header, or when a system library's headers are
# included outside the one back-end folder that wraps it.
# Usage: scripts/check-layers.sh [ROOT]   (default: this checkout)
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

# Top to bottom: a folder may include its own headers and those of folders
# further down the list.
layers=(app cli ui player vis mixer eq stream dsp discinfo libqpxdae platform)
# Folders that keep a system library's headers to themselves.
declare -A owner=([alsa]="platform/audio/alsa platform/mixer/alsa" [cdio]=libqpxdae)

rank() {
    local i
    for i in "${!layers[@]}"; do
        [ "${layers[$i]}" = "$1" ] && { echo "$i"; return; }
    done
    echo -1
}

status=0
complain() {
    echo "$1" >&2
    status=1
}

for dir in "${layers[@]}"; do
    [ -d "$dir" ] || continue
    own=$(rank "$dir")
    while IFS= read -r -d '' file; do
        lineno=0
        while IFS= read -r line; do
            lineno=$((lineno + 1))
            [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*([\"\<])([^\"\>]+)[\"\>] ]] || continue
            kind=${BASH_REMATCH[1]}
            path=${BASH_REMATCH[2]}
            top=${path%%/*}
            if [ "$kind" = '"' ]; then
                other=$(rank "$top")
                if [ "$other" -ge 0 ] && [ "$other" -lt "$own" ]; then
                    complain "$file:$lineno: $dir/ includes $path from $top/, a layer above it"
                fi
            else
                if [[ $top == Q* ]] && [ "$own" -gt "$(rank ui)" ]; then
                    complain "$file:$lineno: $dir/ includes the Qt header <$path>; only ui/ and app/ may"
                fi
                if [ -n "${owner[$top]:-}" ]; then
                    allowed=0
                    for folder in ${owner[$top]}; do
                        [[ $file == "$folder"/* ]] && allowed=1
                    done
                    [ "$allowed" -eq 1 ] || complain "$file:$lineno: <$path> belongs in ${owner[$top]} only"
                fi
            fi
        done <"$file"
    done < <(find "$dir" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) -print0)
done

if [ "$status" -eq 0 ]; then
    echo "layers: every include points down"
fi
exit "$status"

#!/usr/bin/env bash
# Fails when a C or C++ file includes a header that scripts/layers.txt does not
# let its folder include: a folder's header not named on its line, a system
# library's header (Qt, ALSA, libcdio) outside the folders named for it, or a
# header of the checkout in no folder of the table. Quoted and angle-bracket
# includes are judged alike; a quoted one is looked for beside its file first,
# as the compiler does.
# Usage: scripts/check-layers.sh [ROOT]   (default: this checkout; the table
# is ROOT/scripts/layers.txt)
set -euo pipefail
# The table holds shell patterns and "*": no file names are to be expanded.
set -f
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "${1:-$here/..}" && pwd)
table="$root/scripts/layers.txt"
cd "$root"

declare -a folders=()         # the table's folders, in its order
declare -A allowed=()         # folder -> " name name ... "
declare -a libraries=()
declare -A patterns=()        # library -> "pattern pattern ..."

status=0
complain() {
    echo "$1" >&2
    status=1
}

[ -f "$table" ] || { echo "layers: no table at $table" >&2; exit 1; }
while read -r first rest; do
    [[ -z $first || $first == \#* ]] && continue
    if [ "$first" = library ]; then
        read -r name globs <<<"$rest"
        libraries+=("$name")
        patterns[$name]=$globs
    else
        folders+=("${first%/}")
        allowed[${first%/}]=" $rest "
    fi
done <"$table"

is_folder() {
    local f
    for f in "${folders[@]}"; do [ "$f" = "$1" ] && return 0; done
    return 1
}
is_library() { [ -n "${patterns[$1]+set}" ]; }

# Every name on a line is a folder of the table, a library or "*", so a typo
# cannot quietly allow or forbid nothing.
for f in "${folders[@]}"; do
    for name in ${allowed[$f]}; do
        [ "$name" = '*' ] || is_folder "$name" || is_library "$name" ||
            complain "$table: $f names $name, neither a folder of the table nor a library"
    done
done

# REPLY: the deepest folder of the table that holds PATH, or nothing.
folder_of() {
    local f
    REPLY=""
    for f in "${folders[@]}"; do
        if [[ $1 == "$f"/* ]] && [ ${#f} -gt ${#REPLY} ]; then REPLY=$f; fi
    done
}

# REPLY: PATH with "." and ".." taken out; fails when it leaves the checkout.
normalise() {
    local -a parts=() out=()
    local p
    IFS=/ read -r -a parts <<<"$1"
    for p in "${parts[@]}"; do
        case "$p" in
        "" | .) ;;
        ..)
            [ ${#out[@]} -gt 0 ] || return 1
            unset 'out[-1]'
            ;;
        *) out+=("$p") ;;
        esac
    done
    local IFS=/
    REPLY="${out[*]}"
}

# Whether the include path names a file or folder of the checkout: the
# targets' include folders hold their headers by their paths from the top.
in_checkout() {
    local top=${1%%/*}
    [ -e "$1" ] && return 0
    [[ $1 == */* ]] && { [ -d "$top" ] || is_folder "$top"; }
}

may_include() { # FOLDER NAME
    [[ ${allowed[$1]} == *" $2 "* ]] && return 0
    [[ ${allowed[$1]} == *" * "* ]] && is_folder "$2"
}

who_may() { # LIBRARY -> the folders that may include it
    local f list=""
    for f in "${folders[@]}"; do
        [[ ${allowed[$f]} == *" $1 "* ]] && list+=" $f/"
    done
    echo "${list# }"
}

mapfile -d '' files < <("$here/source-files.sh" "$root")
for file in "${files[@]}"; do
    folder_of "$file"
    [ -n "$REPLY" ] || complain "$file: its folder has no line in scripts/layers.txt"
done

# One pass over every include line of every file: FILE:LINE:TEXT.
while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    lineno=${rest%%:*}
    line=${rest#*:}
    [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*([\"\<])([^\"\>]+)[\"\>] ]] || continue
    kind=${BASH_REMATCH[1]}
    path=${BASH_REMATCH[2]}
    where="$file:$lineno"
    dir=.
    [[ $file != */* ]] || dir=${file%/*}
    folder_of "$file"
    own=$REPLY
    [ -n "$own" ] || continue

    target=""
    if [ "$kind" = '"' ] && { [[ $path == ./* || $path == ../* ]] || [ -e "$dir/$path" ]; }; then
        target="$dir/$path"
    elif in_checkout "$path"; then
        target=$path
    fi

    if [ -n "$target" ]; then
        normalise "$target" || {
            complain "$where: $path reaches outside the checkout"
            continue
        }
        folder_of "$REPLY"
        other=$REPLY
        if [ -z "$other" ]; then
            complain "$where: $own/ includes $path, in a folder that has no line in scripts/layers.txt"
        elif [ "$other" != "$own" ] && [[ $other != "$own"/* ]] && ! may_include "$own" "$other"; then
            complain "$where: $own/ includes $path from $other/, which scripts/layers.txt does not let it"
        fi
        continue
    fi

    for lib in "${libraries[@]}"; do
        for glob in ${patterns[$lib]}; do
            # shellcheck disable=SC2053 # the pattern is meant to match
            if [[ $path == $glob ]]; then
                may_include "$own" "$lib" ||
                    complain "$where: $own/ includes the $lib header <$path>; only $(who_may "$lib") may"
                break 2
            fi
        done
    done
done < <([ ${#files[@]} -eq 0 ] || grep -HnE '^[[:space:]]*#[[:space:]]*include' -- "${files[@]}")

if [ "$status" -eq 0 ]; then
    echo "layers: ${#files[@]} files include only what scripts/layers.txt lets their folders"
fi
exit "$status"

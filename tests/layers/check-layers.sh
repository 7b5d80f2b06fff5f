#!/usr/bin/env bash
# Checks that includes run down the house only (see the layers of the
# design): no file of a lower layer includes a header of a higher one, no
# machine includes another machine's headers, and the files of one folder
# include each other in no circle (a file and its header count as one).
#
#   check-layers.sh SOURCE_DIR
#
# Prints each offending include as FILE:LINE: "HEADER" (LAYER includes
# LAYER), or (include circle in FOLDER: MEMBERS) for each include inside a
# circle, and exits 1 when there is one.
set -euo pipefail

root="${1:?usage: check-layers.sh SOURCE_DIR}"
cd "$root"

# Top to bottom. The machines share the bottom floor.
layers=()
for l in app src agentwrapper lib_common util platform/framework platform/system platform/linux platform/windows sim; do
    [ -d "$l" ] && layers+=("$l")
done
# Sets `rank` for a layer.
rank_of() {
    case "$1" in
        app) rank=8 ;; src) rank=7 ;; agentwrapper) rank=6 ;; lib_common) rank=5 ;; util) rank=4 ;;
        platform/framework) rank=3 ;; platform/system) rank=2 ;;
        *) rank=1 ;;
    esac
}

# Headers a lower layer may include all the same, with the reason:
# the handshake values are written once, for the library and the simulated
# camera alike.
allowed() {
    case "$1 $2" in
        "sim lib_common/"*/massstorage/lmcameraprotocol.h) return 0 ;;
        "sim lib_common/"*/hid/lmhidprotocol.h) return 0 ;;
    esac
    return 1
}

# Left out of the circles: the application object, which includes its main
# window and is included by it, as in any MFC program.
circle_aside=(src/exeproject/tavrel/tavrel/tavrel)
# Circles known before this check looked for them: each is reported, and
# not failed on while it keeps exactly these members, so any new circle, or
# one that grows, fails.
known_circles=(
    # The Linux machine: one class written across the files of its parts,
    # whose headers include its header.
    "platform/linux: linuxbackend linuxdevicetable linuxhid linuxsetupdi udevwalk"
)

# Sets `layer` for a path.
layer_of() {
    local l
    layer=
    for l in "${layers[@]}"; do
        case "$1" in "$l"/*) layer="$l"; return ;; esac
    done
}

# Every header of the layered tree under each tail of its path, to resolve
# include names against (the first one found wins, as the include path's
# order would decide).
declare -A header_by_name
while IFS= read -r h; do
    tail="$h"
    while :; do
        [ -n "${header_by_name[$tail]:-}" ] || header_by_name[$tail]="$h"
        case "$tail" in */*) tail="${tail#*/}" ;; *) break ;; esac
    done
done < <(for l in "${layers[@]}"; do find "$l" -name '*.h' -type f; done | sort)

# The includes inside one folder, between its files without extension:
# `inside["A>B"]` is where A first includes B, `next_of[A]` what A includes.
declare -A inside next_of
# Sets `unit` for a file: its path without the extension.
unit_of() {
    unit="${1%.*}"
    local a
    for a in "${circle_aside[@]}"; do [ "$unit" = "$a" ] && unit=; done
    return 0
}

bad=0
checked=0
while IFS= read -r hit; do
    file="${hit%%:*}"
    rest="${hit#*:}"
    line="${rest%%:*}"
    name="${rest#*:}"
    name="${name#*\"}"
    name="${name%%\"*}"
    dir="${file%/*}"
    if [ -f "$dir/$name" ]; then
        target="$dir/$name"
        target="${target#./}"
    else
        target="${header_by_name[$name]:-}"
    fi
    [ -n "$target" ] || continue  # a system or generated header
    checked=$((checked + 1))
    if [ "${target%/*}" = "$dir" ]; then
        unit_of "$file"
        from_unit=$unit
        unit_of "$target"
        if [ -n "$from_unit" ] && [ -n "$unit" ] && [ "$from_unit" != "$unit" ] &&
            [ -z "${inside[$from_unit>$unit]:-}" ]; then
            inside[$from_unit>$unit]="$file:$line: \"$name\""
            next_of[$from_unit]+="$unit "
        fi
    fi
    layer_of "$file"
    from="$layer"
    layer_of "$target"
    to="$layer"
    [ "$to" = "$from" ] && continue
    rank_of "$from"
    from_rank=$rank
    rank_of "$to"
    to_rank=$rank
    up=0
    if [ "$to_rank" -gt "$from_rank" ]; then up=1; fi
    # A machine implements the system layer's interface, and uses nothing of another machine.
    if [ "$from_rank" -eq 1 ] && [ "$to" = platform/system ]; then up=0; fi
    if [ "$from_rank" -eq 1 ] && [ "$to_rank" -eq 1 ]; then up=1; fi
    if [ "$up" -eq 1 ] && ! allowed "$from" "$target"; then
        echo "$file:$line: \"$name\" ($from includes $to)"
        bad=1
    fi
done < <(grep -rn --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "${layers[@]}")

# Sets `reached` to the units that unit $1 reaches, each between spaces.
reach_from() {
    local todo=("$1") u v
    reached=" "
    while [ ${#todo[@]} -gt 0 ]; do
        u="${todo[-1]}"
        unset 'todo[-1]'
        for v in ${next_of[$u]:-}; do
            case "$reached" in *" $v "*) continue ;; esac
            reached+="$v "
            todo+=("$v")
        done
    done
}

# An include A>B lies in a circle when B reaches A; the circle's members are
# the units that A reaches and that reach A.
declare -A reaches known_seen
for u in "${!next_of[@]}"; do
    reach_from "$u"
    reaches[$u]="$reached"
done
while IFS= read -r edge; do
    [ -n "$edge" ] || continue
    from_unit="${edge%%>*}"
    to_unit="${edge#*>}"
    case "${reaches[$to_unit]:- }" in *" $from_unit "*) ;; *) continue ;; esac
    members=()
    for u in "${!reaches[@]}"; do
        case "${reaches[$u]}" in *" $from_unit "*) ;; *) continue ;; esac
        case "${reaches[$from_unit]}" in *" $u "*) members+=("${u##*/}") ;; esac
    done
    folder="${from_unit%/*}"
    circle="$folder: $(printf '%s\n' "${members[@]}" | sort | tr '\n' ' ')"
    circle="${circle% }"
    known=0
    for k in "${known_circles[@]}"; do [ "$circle" = "$k" ] && known=1; done
    if [ "$known" -eq 1 ]; then
        known_seen[$circle]=1
    else
        echo "${inside[$edge]} (include circle in $circle)"
        bad=1
    fi
done < <(printf '%s\n' "${!inside[@]}" | sort)

for k in "${!known_seen[@]}"; do echo "known include circle in $k"; done

if [ "$checked" -eq 0 ]; then
    echo "no include was resolved: is $root the source tree?" >&2
    exit 1
fi
echo "$checked includes checked"
exit "$bad"

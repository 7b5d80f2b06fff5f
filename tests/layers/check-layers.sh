#!/usr/bin/env bash
# Checks that includes run down the house only (see the layers of the
# design): no file of a lower layer includes a header of a higher one, and
# no machine includes another machine's headers.
#
#   check-layers.sh SOURCE_DIR
#
# Prints each offending include as FILE:LINE: "HEADER" (LAYER includes
# LAYER) and exits 1 when there is one.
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

if [ "$checked" -eq 0 ]; then
    echo "no include was resolved: is $root the source tree?" >&2
    exit 1
fi
echo "$checked includes checked"
exit "$bad"

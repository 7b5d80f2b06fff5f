#!/usr/bin/env bash
# Instructions (callgrind) of a tick and of the one-shot runs, beside a
# reference in the same run: /bin/true for the one-shot runs, and for the
# tick another build of the program when one is given.
#
#   bench/instructions.sh [PROGRAM] [REFERENCE PROGRAM]
#
# A tick is the dialog's timer handler, counted inclusively over a run of
# SECONDS_WINDOW (default 12) seconds of --simulate --console --hidden with
# the virtual camera connected, divided by the number of ticks.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PROGRAM="${1:-$ROOT/build/app/DORV}"
REFERENCE="${2:-}"
WINDOW="${SECONDS_WINDOW:-12}"
command -v valgrind >/dev/null || { echo "instructions.sh: valgrind is not installed" >&2; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -m 0700 "$work/lock"

total() {  # total OUTFILE COMMAND...: instructions of the whole run
    local out="$1"; shift
    DORV_LOCK_DIR="$work/lock" valgrind --tool=callgrind --callgrind-out-file="$out" "$@" </dev/null >/dev/null 2>&1 || true
    callgrind_annotate "$out" >"$out.txt" 2>/dev/null || true
    awk '/PROGRAM TOTALS/ && !n++ { gsub(",", "", $1); print $1 }' "$out.txt"
}

per_tick() {  # per_tick PROGRAM: instructions per tick
    local out="$work/tick.$RANDOM"
    DORV_LOCK_DIR="$work/lock" timeout -s INT "$WINDOW" valgrind --tool=callgrind --callgrind-out-file="$out" \
        --toggle-collect='CTavrelDlg::OnTimer*' "$1" --simulate --console --hidden </dev/null >/dev/null 2>&1 || true
    local ir ticks
    callgrind_annotate "$out" >"$out.txt" 2>/dev/null || true
    callgrind_annotate --inclusive=yes --tree=caller "$out" >"$out.tree" 2>/dev/null || true
    ir=$(awk '/PROGRAM TOTALS/ && !n++ { gsub(",", "", $1); print $1 }' "$out.txt")
    # The handler's callers carry its call count: "(10x)".
    ticks=$(awk '/< .*GetThisMessageMap.*x\)/ && !n++ { match($0, /\([0-9]+x\)/); print substr($0, RSTART + 1, RLENGTH - 3) }' "$out.tree")
    awk -v i="${ir:-0}" -v t="${ticks:-0}" 'BEGIN { if (t) printf "%.0f %d\n", i / t, t; else print "0 0" }'
}

# A tick's count means something only beside another build's, counted the same way.
if [ -n "$REFERENCE" ]; then
    read -r tick ticks < <(per_tick "$PROGRAM")
    echo "tick (simulated camera, connected after the first): $tick instructions, over $ticks ticks"
    read -r rtick rticks < <(per_tick "$REFERENCE")
    echo "reference tick: $rtick instructions, over $rticks ticks; ratio $(awk -v a="$tick" -v b="$rtick" 'BEGIN { if (b) printf "%.2f", a / b; else print "none (no ticks counted)" }')"
else
    echo "tick: not counted (give a reference build as the second argument)"
fi
t=$(total "$work/true" /bin/true)
s=$(total "$work/once-sim" "$PROGRAM" --once --simulate)
o=$(total "$work/once" "$PROGRAM" --once)
awk -v t="$t" -v s="$s" -v o="$o" 'BEGIN {
    printf "/bin/true: %d; --once --simulate: %d (%.1f x); --once on this machine: %d (%.1f x)\n", t, s, s / t, o, o / t
}'

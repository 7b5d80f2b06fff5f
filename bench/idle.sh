#!/usr/bin/env bash
# Idle cost of DORV beside a reference, measured side by side in one run:
# system calls a second (strace -c over the window) and wake-ups a second
# (voluntary context switches, counted over a window of their own without
# strace). Three runs; the ratio of the two is printed per run.
#
#   bench/idle.sh quiet   the console form beside the floor program
#   bench/idle.sh storm   the same while loop devices are attached and
#                         detached (about 20 device events a second; root)
#   bench/idle.sh gtk     the window beside a minimal GTK3 window (Xvfb)
#
# Environment: BUILD (default build/), SECONDS_WINDOW (default 10), RUNS (3).
# Needs strace and ptrace rights (root, or kernel.yama.ptrace_scope=0).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build}"
WINDOW="${SECONDS_WINDOW:-10}"
RUNS="${RUNS:-3}"
MODE="${1:-quiet}"
command -v strace >/dev/null || { echo "idle.sh: strace is not installed" >&2; exit 2; }

work="$(mktemp -d)"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [ -n "${loop:-}" ] && losetup -d "$loop" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -m 0700 "$work/lock"

start() {  # start NAME COMMAND...: its pid in $work/NAME.pid
    local name="$1"; shift
    DORV_LOCK_DIR="$work/lock" "$@" </dev/null >"$work/$name.out" 2>"$work/$name.err" &
    pids+=($!)
    echo $! >"$work/$name.pid"
}

case "$MODE" in
quiet|storm)
    start dorv "$BUILD/app/DORV" --console
    start reference "$BUILD/bench/bench_floor"
    ref_name="floor program"
    ;;
gtk)
    command -v Xvfb >/dev/null || { echo "idle.sh: Xvfb is not installed" >&2; exit 2; }
    display=":$(( 100 + RANDOM % 400 ))"
    Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    pids+=($!)
    sleep 1
    export DISPLAY="$display"
    start dorv "$BUILD/app/DORV"
    start reference "$BUILD/bench/bench_gtk_reference"
    ref_name="minimal GTK3 window"
    ;;
*) echo "idle.sh: quiet, storm or gtk" >&2; exit 2 ;;
esac

if [ "$MODE" = storm ]; then
    [ "$(id -u)" -eq 0 ] || { echo "idle.sh: the storm needs root (losetup)" >&2; exit 2; }
    truncate -s 1M "$work/img"
    # Each attach and detach makes the kernel announce the loop device and
    # its backing device: about 20 events a second, none of them USB.
    ( while :; do
          l="$(losetup -f --show "$work/img")" && losetup -d "$l"
          sleep 0.12
      done ) &
    pids+=($!)
fi
sleep 3

wakeups() { awk '/^voluntary_ctxt_switches/ { print $2 }' /proc/"$1"/status; }
calls() {  # calls PID: system calls in one window
    timeout -s INT "$WINDOW" strace -f -c -o "$work/counts.$1" -p "$1" >/dev/null 2>&1 || true
    awk '$NF == "total" { print $4 }' "$work/counts.$1"
}

printf '%-5s %14s %14s %7s | %14s %14s %7s\n' run "DORV calls/s" "ref calls/s" ratio "DORV wakes/s" "ref wakes/s" ratio
dorv="$(cat "$work/dorv.pid")" ref="$(cat "$work/reference.pid")"
for run in $(seq "$RUNS"); do
    w0d="$(wakeups "$dorv")" w0r="$(wakeups "$ref")"
    sleep "$WINDOW"
    w1d="$(wakeups "$dorv")" w1r="$(wakeups "$ref")"
    calls "$dorv" >"$work/cd" & calls "$ref" >"$work/cr"; wait %% 2>/dev/null || true
    sleep 0.2
    cd="$(cat "$work/cd")" cr="$(cat "$work/cr")"
    awk -v r="$run" -v cd="${cd:-0}" -v cr="${cr:-0}" -v wd="$((w1d - w0d))" -v wr="$((w1r - w0r))" -v s="$WINDOW" 'BEGIN {
        printf "%-5d %14.1f %14.1f %7.2f | %14.1f %14.1f %7.2f\n", r, cd / s, cr / s, (cr ? cd / cr : 0), wd / s, wr / s, (wr ? wd / wr : 0)
    }'
done
echo "mode $MODE; reference: $ref_name; window ${WINDOW}s"
kill -0 "$dorv" 2>/dev/null || { echo "idle.sh: DORV ended:" >&2; cat "$work/dorv.err" >&2; exit 1; }

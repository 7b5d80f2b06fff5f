#!/usr/bin/env bash
# System calls and CPU time of a running DORV on this machine, after its
# start-up: the program is started in the console form, left to settle, and
# then counted by strace for a window of whole seconds.
#
#   bench/syscalls.sh [PROGRAM] [SECONDS] [-- DORV ARGS...]
#
# PROGRAM defaults to build/app/DORV, SECONDS to 30, the
# arguments to --console. It prints the CPU the process used over one window
# (the scheduler's count in /proc/PID/task/*/schedstat, with nobody tracing it), then strace's table (-f -c)
# for a second window and the calls per second; it exits non-zero when the
# program is not running.
# Needs strace and ptrace rights over the program (root, or
# kernel.yama.ptrace_scope=0). No camera attached: the idle figure; camera
# attached: per tick the 3 SG_IO requests, the status line and the timer's
# wake-up.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PROGRAM="${1:-$ROOT/build/app/DORV}"
SECONDS_WINDOW="${2:-30}"
shift $(( $# > 2 ? 2 : $# ))
[ "${1:-}" = "--" ] && shift
ARGS=("$@")
[ ${#ARGS[@]} -gt 0 ] || ARGS=(--console)
SETTLE="${DORV_SYSCALLS_SETTLE:-3}"

command -v strace >/dev/null || { echo "syscalls.sh: strace is not installed" >&2; exit 2; }
[ -x "$PROGRAM" ] || { echo "syscalls.sh: no program at $PROGRAM (build first)" >&2; exit 2; }

work="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
# Its own lock folder, so a DORV already running elsewhere does not end it at once.
mkdir -m 0700 "$work/lock"
DORV_LOCK_DIR="$work/lock" "$PROGRAM" "${ARGS[@]}" </dev/null >"$work/out" 2>"$work/err" &
pid=$!
sleep "$SETTLE"
kill -0 "$pid" 2>/dev/null || { echo "syscalls.sh: the program ended:" >&2; cat "$work/err" >&2; exit 1; }

# CPU first, over a window of its own: strace's stops would add to it. The
# scheduler's nanoseconds on the CPU, summed over the threads.
cpu_ns() { cat /proc/"$pid"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f", s }'; }
before="$(cpu_ns)"
sleep "$SECONDS_WINDOW"
after="$(cpu_ns)"
timeout -s INT "$SECONDS_WINDOW" strace -f -c -o "$work/counts" -p "$pid" 2>/dev/null || true
kill -0 "$pid" 2>/dev/null || { echo "syscalls.sh: the program ended in the window" >&2; exit 1; }

cat "$work/counts"
total="$(awk '$NF == "total" { print $4 }' "$work/counts")"
awk -v t="${total:-0}" -v s="$SECONDS_WINDOW" -v c="$((after - before))" 'BEGIN {
    printf "\n%d system calls in %d s: %.1f a second\n", t, s, t / s
    printf "CPU: %.1f ms in %d s without strace: %.4f %%\n", c / 1e6, s, 100 * c / 1e9 / s
}'

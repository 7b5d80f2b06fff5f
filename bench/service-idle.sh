#!/usr/bin/env bash
# Idle cost of the Windows service beside the window, under Wine in one run,
# with no camera attached: wake-ups (voluntary context switches of all the
# process's threads, from /proc) and system calls (strace -f -c) over the
# same window of time, and their ratio, service over window. The service
# is registered with Wine's Service Control Manager and started by it; the
# window is DORV.exe as a user starts it (Wine's null graphics driver).
#
#   bench/service-idle.sh     BUILD_WIN (default build-win/), SECONDS_WINDOW (10)
#
# Needs wine, strace and ptrace rights (root, or kernel.yama.ptrace_scope=0).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_WIN="${BUILD_WIN:-$ROOT/build-win}"
WINDOW="${SECONDS_WINDOW:-10}"
command -v strace >/dev/null || { echo "service-idle.sh: strace is not installed" >&2; exit 2; }
exe="$BUILD_WIN/app/DORV.exe"
[ -f "$exe" ] || { echo "service-idle.sh: no $exe" >&2; exit 2; }

. "$ROOT/cmake/wine-session.sh"
work="$(mktemp -d)"
window_pid=
cleanup() {
    [ -z "$window_pid" ] || kill "$window_pid" 2>/dev/null || true
    wine sc stop DORV </dev/null >/dev/null 2>&1 || true
    wine_session_stop
    rm -rf "$work"
}
trap cleanup EXIT
wine_session_start
mkdir -m 0700 "$work/lock"
cp "$exe" "$work/DORV.exe"
winexe="Z:$(printf '%s' "$work/DORV.exe" | tr / '\\')"

wine sc create DORV binpath= "$winexe --service" start= demand </dev/null >/dev/null 2>&1
wine sc start DORV </dev/null >/dev/null 2>&1
(cd "$work" && DORV_LOCK_DIR="$work/lock" exec wine DORV.exe </dev/null >/dev/null 2>&1) &
window_pid=$!
sleep 3

# The unix process of each: the service by its command line, the window by
# the pid that started it (the loader replaces itself, so it is that pid).
service_pid="$(pgrep -f -- 'DORV.exe --service' | head -1)"
[ -n "$service_pid" ] || { echo "service-idle.sh: the service does not run" >&2; exit 1; }

switches() {  # the voluntary context switches of all threads of pid $1
    cat /proc/"$1"/task/*/status 2>/dev/null | awk '$1 == "voluntary_ctxt_switches:" {n += $2} END {print n + 0}'
}
calls() {  # total system calls in an strace -c summary
    awk '$NF == "total" {print $4 + 0}' "$1"
}

s0="$(switches "$service_pid")" w0="$(switches "$window_pid")"
sleep "$WINDOW"
s1="$(switches "$service_pid")" w1="$(switches "$window_pid")"
strace -f -c -o "$work/service.strace" -p "$service_pid" 2>"$work/service.err" &
tracers=($!)
strace -f -c -o "$work/window.strace" -p "$window_pid" 2>"$work/window.err" &
tracers+=($!)
sleep "$WINDOW"
kill -INT "${tracers[@]}"
wait "${tracers[@]}" 2>/dev/null || true
[ -z "${SHOW_STRACE:-}" ] || cat "$work/service.strace" "$work/window.strace" "$work/service.err" "$work/window.err"

sw=$((s1 - s0)) ww=$((w1 - w0))
sc="$(calls "$work/service.strace")" wc="$(calls "$work/window.strace")"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b == 0) print "n/a"; else printf "%.3f", a / b}'; }
describe() { printf '%s (pid %s, %s threads)' "$(tr '\0' ' ' </proc/"$1"/cmdline)" "$1" "$(ls /proc/"$1"/task | wc -l)"; }
printf 'over %s s, no camera, under Wine:\n  service: %s\n  window:  %s\n' "$WINDOW" "$(describe "$service_pid")" \
    "$(describe "$window_pid")"
printf '  %-34s %10s %14s\n' "" "wake-ups" "system calls"
printf '  %-34s %10d %14d\n' "service (DORV.exe --service)" "$sw" "$sc"
printf '  %-34s %10d %14d\n' "window (DORV.exe, reference)" "$ww" "$wc"
printf '  %-34s %10s %14s\n' "ratio service / window" "$(ratio "$sw" "$ww")" "$(ratio "$sc" "$wc")"

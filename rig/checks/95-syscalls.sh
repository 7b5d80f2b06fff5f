# What the program costs the system while it waits: system calls counted
# with strace over a window of ticks, with no camera and with the camera
# connected. Goals: no camera, at most 10 calls a second; connected, per
# tick exactly 3 SG_IO requests and no sysfs walk. Under emulation each
# traced call costs milliseconds, so the counts hold but the timing does not.
window=${RIG_SYSCALL_WINDOW:-6}

# trace_window NAME: the program's calls over $window seconds, one per line
# with its time, in $CHECK_OUT/NAME.strace.
trace_window() {
    strace -f -ttt -qq -o "$CHECK_OUT/$1.strace" -p "$DORV_PID" &
    local tracer=$!
    sleep 1  # strace has attached every thread
    : >"$CHECK_OUT/$1.mark"
    local start
    start=$(now_us)
    sleep "$window"
    kill -INT $tracer
    wait $tracer 2>/dev/null
    # Only the calls inside the window count.
    awk -v s="$start" -v w="$window" '{ t = $2 * 1000000 } t >= s && t < s + w * 1000000' \
        "$CHECK_OUT/$1.strace" >"$CHECK_OUT/$1.calls"
}

# The program's CPU time over $1 seconds, untraced, in per cent of one CPU.
cpu_share() {
    local cpu0 cpu1 hz
    hz=$(getconf CLK_TCK)
    cpu0=$(awk '{ print $14 + $15 }' "/proc/$DORV_PID/stat")
    sleep "$1"
    cpu1=$(awk '{ print $14 + $15 }' "/proc/$DORV_PID/stat")
    awk -v t=$((cpu1 - cpu0)) -v hz="$hz" -v w="$1" 'BEGIN { printf "%.2f", 100 * t / hz / w }'
}

calls() { grep -c . "$CHECK_OUT/$1.calls"; }
count() { grep -c -- "$2" "$CHECK_OUT/$1.calls"; }

dorv_start
wait_for 20 dorv_says 'Not connected' || fail "no \"Not connected\" without a camera"
sleep 2
idle_cpu=$(cpu_share 5)
trace_window idle
idle=$(calls idle)
per_second=$(awk -v n="$idle" -v w="$window" 'BEGIN { printf "%.1f", n / w }')
note "no camera: $idle calls in $window s ($per_second a second), $(count idle 'open') opens; CPU ${idle_cpu} % over 5 s untraced (emulated, so too high)"
note "no camera, by call: $(awk '{ sub(/\(.*/, "", $3); n[$3]++ } END { for (c in n) printf "%s %d, ", c, n[c] }' "$CHECK_OUT/idle.calls")"

gadget_plug cam camera
wait_for 20 dorv_says 'Succeed' || fail "the camera never connected"
sleep 2
trace_window connected
connected=$(calls connected)
sgio=$(count connected 'SG_IO')
sysfs=$(count connected '"/sys/')
# Ticks are told apart by the loop's waits, not by status lines: the
# console writes only a changed line, and on a loaded machine two ticks may
# carry the same second. A tick's requests run between two waits; a wait
# with no timeout left (0) is a look, not a wait. Passes with no request
# (a signal, a device event) are no ticks; the partial first and last are
# left out.
per_tick=$(awk '/ (e?poll|ppoll)\(.*, (-1|[1-9][0-9]*)( <unfinished|\) +=)/ {
                   if (seen && sg) printf "%d/%d ", sg, n; seen = 1; sg = 0; n = 0; next }
               { n++ } / SG_IO/ { sg++ }' "$CHECK_OUT/connected.calls")
note "camera connected: $connected calls in $window s, $sgio SG_IO, $sysfs sysfs opens; SG_IO/calls per tick: $per_tick"
note "connected, by call: $(awk '{ sub(/\(.*/, "", $3); n[$3]++ } END { for (c in n) printf "%s %d, ", c, n[c] }' "$CHECK_OUT/connected.calls")"

bad=0
awk -v n="$idle" -v w="$window" 'BEGIN { exit !(n / w <= 10) }' || { echo "FAIL: no camera: $per_second calls a second (goal: at most 10)"; bad=1; }
[ "$sysfs" = 0 ] || { echo "FAIL: connected: $sysfs sysfs opens in the window (goal: none)"; bad=1; }
[ -n "$per_tick" ] || { echo "FAIL: connected: no whole tick in the window"; bad=1; }
for t in $per_tick; do
    [ "${t%/*}" = 3 ] || { echo "FAIL: connected: a tick of ${t%/*} SG_IO (goal: 3)"; bad=1; break; }
done
exit $bad

# rig: own guest
# A long run on the real stack: the console form waits while 10,000 device
# events of other units come and go (loop devices made and removed, a stick
# and a camera that fails its challenge plugged again and again), then the
# camera is plugged in and set. Descriptors, memory and the idle
# system-call rate (the look-alike unplugged for it) are taken at the start
# and at the end of the run.
target=${RIG_SOAK_EVENTS:-10000}
printf '[AppConfig]\n' >"$CHECK_OUT/DORV.ini"
gadget_plug stick stick dummy_udc.1
gadget_plug wrong wrong-camera dummy_udc.0
dorv_start
wait_for 30 dorv_says 'Not connected' || fail "no \"Not connected\": $(tail -n2 "$CHECK_OUT/dorv.out")"
wait_for 30 eval '[ "$(gadget_count wrong "cdb=F0F0")" -gt 0 ]' || fail "the look-alike was never challenged"

# facts: descriptors, resident and anonymous KiB, the heap's resident KiB,
# and system calls a second over a window of the waiting program.
facts() {
    local pid=$DORV_PID window=5 calls process
    process=$(process_facts "$pid")
    strace -c -f -qq -o "$CHECK_OUT/strace-$1" -p "$pid" &
    local tracer=$!
    sleep "$window"
    kill -INT $tracer
    wait $tracer 2>/dev/null
    calls=$(awk '$NF == "total" { print $4 }' "$CHECK_OUT/strace-$1")
    echo "$process" \
        "$(awk '/\[heap\]/ { h = 1; next } h && /^Rss:/ { print $2; exit }' "/proc/$pid/smaps")" \
        "$(awk -v n="${calls:-0}" -v w=$window 'BEGIN { printf "%.1f", n / w }')"
}
gadget_unplug wrong
wait_for 30 eval '! disk_of_serial "${GADGET_SERIAL[wrong]}" >/dev/null' || true
read -r fd0 rss0 anon0 heap0 rate0 < <(facts start)
gadget_replug wrong dummy_udc.0

seq0=$(cat /sys/kernel/uevent_seqnum) started=$(now_us)
loops=0 replugs=0 round=0
while [ $(($(cat /sys/kernel/uevent_seqnum) - seq0)) -lt "$target" ]; do
    round=$((round + 1))
    "$BUILD/rig/rig_loops" 100 || fail "no loop devices"
    loops=$((loops + 100))
    gadget_unplug stick
    gadget_replug stick dummy_udc.1
    replugs=$((replugs + 1))
    if [ $((round % 2)) = 0 ]; then
        gadget_unplug wrong
        gadget_replug wrong dummy_udc.0
        replugs=$((replugs + 1))
    fi
done
events=$(($(cat /sys/kernel/uevent_seqnum) - seq0))
dorv_running || fail "the program ended during the run: $(tail -n3 "$CHECK_OUT/dorv.out")"
if ! wait_for 30 disk_of_serial "${GADGET_SERIAL[wrong]}" >/dev/null; then
    gadget_unplug wrong
    gadget_replug_disk wrong dummy_udc.0 || fail "the look-alike did not come back"
fi
challenged=$(gadget_count wrong "cdb=F0F0")
wait_for 30 eval '[ "$(gadget_count wrong "cdb=F0F0")" -gt "$challenged" ]' || fail "the look-alike is no longer challenged"
gadget_unplug wrong
wait_for 30 eval '! disk_of_serial "${GADGET_SERIAL[wrong]}" >/dev/null' || true
read -r fd1 rss1 anon1 heap1 rate1 < <(facts end)
note "$events kernel device events: $loops loop devices made and removed, $replugs plugs of the stick and the look-alike camera, in $(secs_between "$started" "$(now_us)") s"
note "start: $fd0 descriptors, $rss0 KiB resident, $anon0 KiB anonymous, $heap0 KiB heap, $rate0 calls/s waiting"
note "end:   $fd1 descriptors, $rss1 KiB resident, $anon1 KiB anonymous, $heap1 KiB heap, $rate1 calls/s waiting"

gadget_remove wrong
gadget_plug cam camera dummy_udc.0
wait_for 30 dorv_says 'Succeed' || fail "the camera plugged in after the run was not set: $(tail -n3 "$CHECK_OUT/dorv.out")"
memory_flat "the waiting program" "$fd0" "$anon0" "$fd1" "$anon1"

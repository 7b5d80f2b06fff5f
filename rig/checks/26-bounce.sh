# rig: own guest
# A bouncing cable: the camera plugged in and pulled out 100 times, a few
# hundred milliseconds each way; how long it stays in varies, so the pulls
# fall before the kernel has made the disk, while the program asks it and
# while the program sets it. The desktop copy is started again whenever
# it ends, as a user's autostart would: every copy ends with status 0, and
# after the last plug the camera is set. A second copy that waits for
# another camera (its own lock folder) hears every plug and unplug: its
# descriptors and memory stay flat.
cycles=${RIG_BOUNCE_CYCLES:-100}
gadget_plug cam camera
gadget_unplug cam
printf '[AppConfig]\n' >"$CHECK_OUT/DORV.ini"
printf '[AppConfig]\nVID=OTHER\n' >"$CHECK_OUT/observer.ini"

mkdir -m 700 /tmp/observer-lock
DORV_LOCK_DIR=/tmp/observer-lock bg_start "$DORV" --console --config "$CHECK_OUT/observer.ini" >"$CHECK_OUT/observer.out" 2>&1
observer=$BG_PID

autostart() {
    local n=0 pid
    while [ ! -e "$CHECK_OUT/stop" ]; do
        n=$((n + 1))
        "$DORV" --console --config "$CHECK_OUT/DORV.ini" >"$CHECK_OUT/run-$n.out" 2>&1 &
        pid=$!
        echo "$pid" >"$CHECK_OUT/current"
        wait "$pid"
        echo "$n $?" >>"$CHECK_OUT/runs"
    done
}
bg_start autostart
wait_for 20 test -s "$CHECK_OUT/current" || fail "the desktop copy did not start"
wait_for 20 grep -q 'Not connected' "$CHECK_OUT/observer.out" ||
    fail "the second copy shows no \"Not connected\": $(tail -n2 "$CHECK_OUT/observer.out")"

plugged=(0.25 0.5 0.75 1.0)
bounce() {
    gadget_replug cam
    sleep "${plugged[$((i % ${#plugged[@]}))]}"
    gadget_unplug cam
    sleep 0.25
}
i=0
bounce
wait_for 30 eval '! disk_of_serial "${GADGET_SERIAL[cam]}" >/dev/null' || true
read -r fd0 rss0 anon0 < <(process_facts "$observer")
for ((i = 1; i < cycles; i++)); do bounce; done
wait_for 30 eval '! disk_of_serial "${GADGET_SERIAL[cam]}" >/dev/null' || true
read -r fd1 rss1 anon1 < <(process_facts "$observer")

before=$(gadget_count cam 'cdb=F0FF01')
gadget_replug_disk cam || fail "the kernel made no disk for the last plug"
wait_for 60 eval '[ "$(gadget_count cam "cdb=F0FF01")" -gt "$before" ]' ||
    fail "no date and time after the last plug: $(tail -n2 "$CHECK_OUT/run-$(wc -l <"$CHECK_OUT/runs" 2>/dev/null || echo 1).out")"
current=$(cat "$CHECK_OUT/current")
wait_for 10 grep -q Succeed "$CHECK_OUT"/run-$(($(grep -c . "$CHECK_OUT/runs" 2>/dev/null) + 1)).out ||
    fail "the copy running after the last plug shows no \"Succeed\""
touch "$CHECK_OUT/stop"
kill "$current"
wait_for 10 eval '[ ! -e "/proc/$current" ]' || fail "the last copy did not end on SIGTERM"

DORV_PID=$observer
dorv_running || fail "the second copy ended"
runs=$(($(grep -c . "$CHECK_OUT/runs") - 1))
bad=$(head -n "$runs" "$CHECK_OUT/runs" | awk '$2 != 0')
[ -z "$bad" ] || fail "copies ended with another status (copy, status): $bad"
connected=$(grep -l Succeed "$CHECK_OUT"/run-*.out | wc -l)
note "$cycles plugs and unplugs: the desktop copy started $((runs + 1)) times, $runs ended by themselves (all with 0), $connected set the camera; the last plug set it"
note "the second copy after the first and the last of $cycles cycles: $fd0 and $fd1 descriptors, $rss0 and $rss1 KiB resident, $anon0 and $anon1 KiB anonymous"
notices=$(cat "$CHECK_OUT"/run-*.out | grep '^DORV: ' | sed 's/sg[0-9]*/sgN/g; s/sd[a-z]*/sdX/g' | sort | uniq -c | sort -rn | head -n 5)
[ -z "$notices" ] || note "notices of the desktop copies: $(echo "$notices" | tr '\n' ';')"
memory_flat "the second copy" "$fd0" "$anon0" "$fd1" "$anon1"

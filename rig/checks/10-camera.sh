# The camera on a real USB stack: DORV connects, and on every tick the
# camera gets exactly three command blocks (INQUIRY, the checksum challenge,
# the date and time), the last carrying the local time of its arrival.
gadget_plug cam camera
dorv_start
wait_for 20 dorv_says 'Succeed' || fail "no \"Succeed\" within 20 s: $(tail -n3 "$CHECK_OUT/dorv.out")"
first=$(gadget_commands cam F0FF | wc -l)
wait_for 15 sh -c "[ \$(grep -c cdb=F0FF '$CHECK_OUT/cam.log') -ge $((first + 5)) ]" ||
    fail "fewer than 5 more date-and-time blocks in 15 s"
dorv_stop

# Each tick, from the block after one date and time to the next one.
awk '
    / cdb=/ { split($2, c, "="); cdb = c[2] }
    / cdb=/ && seen { n++; tick = tick " " substr(cdb, 1, 4) }
    / cdb=F0FF01/ {
        if (seen && n != 3) { print "a tick of " n " blocks:" tick; bad = 1 }
        if (seen && tick !~ /^ 12.. F0F0 F0FF$/) { print "unexpected tick:" tick; bad = 1 }
        seen = 1; n = 0; tick = ""; ticks++
    }
    END { if (ticks < 6) { print "only " ticks " ticks"; bad = 1 } exit bad }
' "$CHECK_OUT/cam.log" || fail "the ticks are not INQUIRY, challenge, date and time"

# Every date-and-time block: F0 FF 01, the date and time, four zeros, the
# signature, no data phase, GOOD, and the second it arrived in (or the one before).
while read -r at cdb dir len status done dt; do
    [[ "${cdb#cdb=}" =~ ^F0FF01[0-9A-F]{14}000000004C9D$ ]] || fail "malformed block ${cdb#cdb=}"
    [ "$dir $len $status" = "dir=none len=0 status=0" ] || fail "block answered '$dir $len $status'"
    carried=$(date -d "$(echo "${dt#datetime=}" | tr T ' ')" +%s) || fail "unreadable date and time $dt"
    late=$((${at%.*} - carried))
    [ $late -ge 0 ] && [ $late -le 1 ] || fail "block carries ${dt#datetime=}, arrived at $(date -d "@${at%.*}" +%T)"
done < <(grep ' cdb=F0FF01' "$CHECK_OUT/cam.log")
note "$(grep -c ' cdb=F0FF01' "$CHECK_OUT/cam.log") date-and-time blocks, each right, 3 commands per tick"
note "arrival after the turn of the second carried, ms: $(gadget_lateness_ms cam | awk '{ s += $1; if (NR == 1 || $1 > max) max = $1; if (NR == 1 || $1 < min) min = $1 } END { printf "min %d, mean %.0f, max %d over %d blocks", min, s / NR, max, NR }')"

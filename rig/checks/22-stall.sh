# rig: own guest
# A camera that takes a command block and never answers it: the kernel
# gives up after the request's timeout, resets the unit and the library
# tries again, three times in all. A stalled challenge makes that tick
# "Not connected", a stalled date and time makes it "Failed"; the program
# keeps running and the next tick after the camera answers again succeeds.
gadget_plug cam camera
dorv_start
wait_for 30 dorv_says 'Succeed' || fail "no \"Succeed\" within 30 s: $(tail -n3 "$CHECK_OUT/dorv.out")"

# stalled PREFIX STATUS: the three attempts at one block, then STATUS and a
# successful tick. Prints the seconds from the first stalled arrival to
# the next date and time the camera took.
stalled() {
    local prefix="$1" status="$2" lines first at
    lines=$(grep -c . "$CHECK_OUT/dorv.out")
    gadget_faults cam "$prefix stall 3"
    # Each attempt waits for its timeout; three of them and a reset or two.
    wait_for 180 eval '[ "$(gadget_count cam "cdb=$prefix.* fault=stall")" -ge 3 ]' ||
        fail "$prefix: $(gadget_count cam "cdb=$prefix.* fault=stall") of 3 attempts arrived"
    wait_for 60 eval 'tail -n +$((lines + 1)) "$CHECK_OUT/dorv.out" | grep -q "$status"' ||
        fail "$prefix: no \"$status\" after the stalled attempts: $(tail -n3 "$CHECK_OUT/dorv.out")"
    wait_for 60 eval 'tail -n +$((lines + 1)) "$CHECK_OUT/dorv.out" | grep -A1000 "$status" | grep -q Succeed' ||
        fail "$prefix: no \"Succeed\" once the camera answered again: $(tail -n3 "$CHECK_OUT/dorv.out")"
    dorv_running || fail "$prefix: the program ended"
    gadget_faults cam
    # The attempts' spacing is the timeout the program asked for: 10 s,
    # not the kernel's default of 60.
    awk -v p="cdb=$prefix" '$2 ~ "^" p && / fault=stall/ { if (last) { d = $1 - last; if (d < 9.5 || d > 45) bad = 1; printf "%.1f ", d } last = $1 }
        END { exit bad }' "$CHECK_OUT/cam.log" >"$CHECK_OUT/spacing" ||
        fail "$prefix: attempts $(cat "$CHECK_OUT/spacing")s apart, not the 10-second timeout"
    first=$(grep -m1 "cdb=$prefix.* fault=stall" "$CHECK_OUT/cam.log" | cut -d' ' -f1)
    at=$(awk -v f="$first" '$1 > f && / cdb=F0FF01/ && !/fault=/ { print $1; exit }' "$CHECK_OUT/cam.log")
    RECOVERED=$(awk -v s="$first" -v e="$at" 'BEGIN { printf "%.1f", e - s }')
    SPACING=$(cat "$CHECK_OUT/spacing")
}

stalled F0F0 'Not connected'
# Nothing is written to a camera that has not passed again.
awk '/ cdb=F0F0.* fault=stall/ { stalled = 1 } stalled && / cdb=F0FF01/ && !done { bad = 1 } stalled && / cdb=F0F0/ && !/fault=/ { done = 1 }
    END { exit bad }' "$CHECK_OUT/cam.log" || fail "a date and time went out while the challenge was unanswered"
note "challenge stalled: 3 attempts ${SPACING}s apart, the tick showed \"Not connected\", the camera set again ${RECOVERED} s after the first stalled block"

stalled F0FF01 'Failed'
note "date and time stalled: 3 attempts ${SPACING}s apart, the tick showed \"Failed\", the camera set again ${RECOVERED} s after the first stalled block"
note "the kernel reset the unit $(dmesg | grep -c 'reset high-speed USB device') times"

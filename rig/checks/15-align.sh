# How late the camera gets its second: the arrival of each date-and-time
# block minus the second it carries, first with the ticks running from the
# start (the default timing), then with AlignToSecond=1. The figures are
# notes (the goal: below 50 ms); what must hold is that an aligned block
# never arrives before the second it carries has begun. The connecting tick
# finds and authorizes the camera ahead of the turn; its block is also
# reported on its own, beside the others.
lateness() {
    gadget_lateness_ms cam | tail -n +"${1:-1}" |
        awk '{ s += $1; if (NR == 1 || $1 > max) max = $1; if (NR == 1 || $1 < min) min = $1 }
            END { if (NR) printf "%d %.0f %d %d\n", min, s / NR, max, NR }'
}
run_ticks() {
    : >"$CHECK_OUT/cam.log"
    dorv_start
    wait_for 20 dorv_says 'Succeed' || fail "no \"Succeed\" within 20 s: $(tail -n3 "$CHECK_OUT/dorv.out")"
    wait_for 15 sh -c "[ \$(grep -c cdb=F0FF01 '$CHECK_OUT/cam.log') -ge 8 ]" || fail "fewer than 8 blocks in 15 s"
    dorv_stop
}

gadget_plug cam camera
printf '[AppConfig]\nSendDateTimeCycle=1000\n' >"$CHECK_OUT/DORV.ini"
run_ticks
read -r bmin bmean bmax bn < <(lateness)
cp "$CHECK_OUT/cam.log" "$CHECK_OUT/cam-unaligned.log"

printf '[AppConfig]\nSendDateTimeCycle=1000\nAlignToSecond=1\n' >"$CHECK_OUT/DORV.ini"
run_ticks
read -r amin amean amax an < <(lateness)
read -r smin smean smax sn < <(lateness 2)
first=$(gadget_lateness_ms cam | head -n1)
note "unaligned: arrival after the turn of the second carried, ms: min $bmin, mean $bmean, max $bmax over $bn blocks"
note "AlignToSecond=1, every block including the first: min $amin, mean $amean, max $amax over $an blocks; the connecting tick's block $first, the others max $smax (mean $smean)"
[ "$amin" -ge 0 ] || fail "an aligned block arrived before the second it carries ($amin ms)"

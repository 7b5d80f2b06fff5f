# The camera leaves the bus in the middle of a command (after the command
# block, before its data): the program ends as on an unplug, with status 0.
gadget_plug cam camera
dorv_start
wait_for 30 dorv_says 'Succeed' || fail "no \"Succeed\" within 30 s: $(tail -n3 "$CHECK_OUT/dorv.out")"
gadget_faults cam 'F0F0 vanish 1'
wait_for 30 eval '[ "$(gadget_count cam "fault=vanish")" = 1 ]' || fail "the camera was not challenged again"
gone=$(grep -m1 'fault=vanish' "$CHECK_OUT/cam.log" | cut -d' ' -f1)
dorv_wait_exit 120 || fail "the program still runs 120 s after the camera left mid-command: $(tail -n3 "$CHECK_OUT/dorv.out")"
[ "$DORV_STATUS" = 0 ] || fail "the program ended with status $DORV_STATUS: $(tail -n3 "$CHECK_OUT/dorv.out")"
note "left mid-challenge: last status \"$(tail -n1 "$CHECK_OUT/dorv.out" | sed 's/.*| //')\", ended with 0 within $(awk -v s="$gone" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }') s"

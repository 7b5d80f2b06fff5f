# rig: own guest
# A camera whose data phase is shorter or longer than the host asked, on
# INQUIRY and on the challenge: refused by the ticks, --list and --once,
# never "Succeed"; once it answers properly again, the next tick succeeds.
gadget_plug cam camera
printf '[AppConfig]\n' >"$CHECK_OUT/DORV.ini"
dorv_start
wait_for 30 dorv_says 'Succeed' || fail "no \"Succeed\" within 30 s: $(tail -n3 "$CHECK_OUT/dorv.out")"

# The library's INQUIRY asks 50 bytes; the kernel's own are left alone.
for rule in '120000003200 short=20' '120000003200 long=64' 'F0F0 short=1' 'F0F0 long=4'; do
    gadget_fault_ticks cam "$rule"
    "$DORV" --list --config "$CHECK_OUT/DORV.ini" >"$CHECK_OUT/list.out" 2>&1
    grep -qi 'serial "DV20100302000001", .*: not a camera: ' "$CHECK_OUT/list.out" || fail "$rule: --list: $(cat "$CHECK_OUT/list.out")"
    "$DORV" --once --config "$CHECK_OUT/DORV.ini" >"$CHECK_OUT/once.out" 2>"$CHECK_OUT/once.err"
    status=$?
    [ $status = 3 ] || fail "$rule: --once ended with $status: $(cat "$CHECK_OUT/once.out" "$CHECK_OUT/once.err")"
    note "$rule: ticks \"$(tail -n1 "$CHECK_OUT/dorv.out" | sed 's/.*| //')\"; --list: $(grep -o 'not a camera: .*' "$CHECK_OUT/list.out"); --once: exit 3"
    gadget_faults cam
    dorv_succeeds_again 30 || fail "$rule: no \"Succeed\" afterwards"
done
dorv_running || fail "the program ended"

# A camera that ends a command with CHECK CONDITION and sense data: the
# sense reaches the library's callers (--list and --once name it), the
# tick is never "Succeed" while it refuses, and the next tick after it
# stops refusing is.
gadget_plug cam camera
printf '[AppConfig]\n' >"$CHECK_OUT/DORV.ini"
dorv_start
wait_for 30 dorv_says 'Succeed' || fail "no \"Succeed\" within 30 s: $(tail -n3 "$CHECK_OUT/dorv.out")"

gadget_fault_ticks cam 'F0F0 check=052400' 'Not connected'
"$DORV" --list --config "$CHECK_OUT/DORV.ini" >"$CHECK_OUT/list.out" 2>&1 || fail "--list ended with $?"
want='not a camera: it failed the challenge (CHECK CONDITION, sense key 5, ASC 24, ASCQ 00)'
grep -qF "$want" "$CHECK_OUT/list.out" || fail "--list: $(cat "$CHECK_OUT/list.out")"
note "challenge refused: the ticks \"Not connected\"; --list: $want"

gadget_fault_ticks cam 'F0FF01 check=020401' 'Failed'
"$DORV" --once --config "$CHECK_OUT/DORV.ini" >"$CHECK_OUT/once.out" 2>"$CHECK_OUT/once.err"
status=$?
[ $status = 3 ] || fail "--once with the date and time refused ended with $status: $(cat "$CHECK_OUT/once.out" "$CHECK_OUT/once.err")"
grep -q '^Send Data: .*, Failed$' "$CHECK_OUT/once.out" || fail "--once printed: $(cat "$CHECK_OUT/once.out")"
want='the camera did not take the date and time: CHECK CONDITION, sense key 2, ASC 04, ASCQ 01'
grep -qF "$want" "$CHECK_OUT/once.err" || fail "--once said: $(cat "$CHECK_OUT/once.err")"
note "date and time refused: the ticks \"Failed\"; --once: exit 3, $want"

gadget_faults cam
dorv_succeeds_again 30 || fail "no \"Succeed\" after the camera stopped refusing"
dorv_running || fail "the program ended"

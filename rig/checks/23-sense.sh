# A camera that ends a command with CHECK CONDITION and sense data: the
# sense reaches the library's callers (--list and --once name it), the
# tick is never "Succeed" while it refuses, and the next tick after it
# stops refusing is.
gadget_plug cam camera
printf '[AppConfig]\n' >"$CHECK_OUT/DORV.ini"
dorv_start
wait_for 30 dorv_says 'Succeed' || fail "no \"Succeed\" within 30 s: $(tail -n3 "$CHECK_OUT/dorv.out")"

# refused PREFIX SENSE STATUS: the rule in place until two more refused
# blocks arrived; the ticks meanwhile show STATUS and never "Succeed".
refused() {
    local prefix="$1" lines n
    gadget_faults cam "$prefix check=$2"
    wait_for 30 eval '[ "$(gadget_count cam "cdb=$prefix.* fault=check")" -ge 1 ]' || fail "$prefix: the camera was not asked"
    lines=$(grep -c . "$CHECK_OUT/dorv.out")
    n=$(gadget_count cam "cdb=$prefix.* fault=check")
    wait_for 30 eval '[ "$(gadget_count cam "cdb=$prefix.* fault=check")" -ge $((n + 2)) ]' || fail "$prefix: no more ticks"
    tail -n +$((lines + 2)) "$CHECK_OUT/dorv.out" | grep -q Succeed && fail "$1 refused ($2) and still \"Succeed\""
    tail -n +$((lines + 2)) "$CHECK_OUT/dorv.out" | grep -q "$3" || fail "$1 refused: no \"$3\": $(tail -n2 "$CHECK_OUT/dorv.out")"
}

refused F0F0 052400 'Not connected'
"$DORV" --list --config "$CHECK_OUT/DORV.ini" >"$CHECK_OUT/list.out" 2>&1 || fail "--list ended with $?"
want='not a camera: it failed the challenge (CHECK CONDITION, sense key 5, ASC 24, ASCQ 00)'
grep -qF "$want" "$CHECK_OUT/list.out" || fail "--list: $(cat "$CHECK_OUT/list.out")"
note "challenge refused: the ticks \"Not connected\"; --list: $want"

refused F0FF01 020401 'Failed'
"$DORV" --once --config "$CHECK_OUT/DORV.ini" >"$CHECK_OUT/once.out" 2>"$CHECK_OUT/once.err"
status=$?
[ $status = 3 ] || fail "--once with the date and time refused ended with $status: $(cat "$CHECK_OUT/once.out" "$CHECK_OUT/once.err")"
grep -q '^Send Data: .*, Failed$' "$CHECK_OUT/once.out" || fail "--once printed: $(cat "$CHECK_OUT/once.out")"
want='the camera did not take the date and time: CHECK CONDITION, sense key 2, ASC 04, ASCQ 01'
grep -qF "$want" "$CHECK_OUT/once.err" || fail "--once said: $(cat "$CHECK_OUT/once.err")"
note "date and time refused: the ticks \"Failed\"; --once: exit 3, $want"

lines=$(grep -c . "$CHECK_OUT/dorv.out")
gadget_faults cam
wait_for 30 eval 'tail -n +$((lines + 1)) "$CHECK_OUT/dorv.out" | grep -q Succeed' || fail "no \"Succeed\" after the camera stopped refusing"
dorv_running || fail "the program ended"

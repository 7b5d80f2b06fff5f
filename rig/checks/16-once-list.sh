# --list and --once against the gadget camera and the stick on a real USB
# stack: the verdicts, the exit codes, the one block --once sends.
gadget_plug cam camera
gadget_plug stick stick dummy_udc.1
printf '[AppConfig]\n' >"$CHECK_OUT/DORV.ini"

"$DORV" --list --config "$CHECK_OUT/DORV.ini" >"$CHECK_OUT/list.out" 2>"$CHECK_OUT/list.err"
status=$?
[ $status = 0 ] || fail "--list ended with $status: $(cat "$CHECK_OUT/list.err")"
grep -qi 'serial "DV20100302000001", .*: camera, product mode$' "$CHECK_OUT/list.out" ||
    fail "the camera is not listed as one: $(cat "$CHECK_OUT/list.out")"
grep -qi 'serial "CC5EA0D4", .*: not a camera: other vendor or product$' "$CHECK_OUT/list.out" ||
    fail "the stick is not listed as other ids: $(cat "$CHECK_OUT/list.out")"
[ "$(gadget_commands stick F0 | wc -l)" = 0 ] || fail "--list sent a vendor command to the stick"
[ "$(gadget_commands cam F0FF01 | wc -l)" = 0 ] || fail "--list set the camera's clock"
note "--list: $(wc -l <"$CHECK_OUT/list.out") units; $(grep -o ': camera, product mode' "$CHECK_OUT/list.out" | wc -l) camera"

"$DORV" --once --config "$CHECK_OUT/DORV.ini" >"$CHECK_OUT/once.out" 2>"$CHECK_OUT/once.err"
status=$?
[ $status = 0 ] || fail "--once ended with $status: $(cat "$CHECK_OUT/once.out" "$CHECK_OUT/once.err")"
grep -q '^Send Data: .*, Succeed$' "$CHECK_OUT/once.out" || fail "--once printed: $(cat "$CHECK_OUT/once.out")"
[ "$(gadget_commands cam F0FF01 | wc -l)" = 1 ] || fail "--once sent $(gadget_commands cam F0FF01 | wc -l) date-and-time blocks"

# Without access to the camera's nodes: 4, and the message names the unit.
chown root:root "$GADGET_SG" "$GADGET_BLOCK"
chmod 600 "$GADGET_SG" "$GADGET_BLOCK"
as_user 65534 "$DORV" --once --config "$CHECK_OUT/DORV.ini" >"$CHECK_OUT/once-user.out" 2>"$CHECK_OUT/once-user.err"
status=$?
[ $status = 4 ] || fail "--once without access ended with $status: $(cat "$CHECK_OUT/once-user.err")"
grep -q '^DORV: cannot open ' "$CHECK_OUT/once-user.err" || fail "no 'cannot open' message: $(cat "$CHECK_OUT/once-user.err")"
note "--once: 0 with access, 4 without: $(grep -m1 '^DORV: cannot open' "$CHECK_OUT/once-user.err")"

gadget_remove cam
"$DORV" --once --wait 1 --config "$CHECK_OUT/DORV.ini" >"$CHECK_OUT/once-none.out" 2>&1
status=$?
[ $status = 1 ] || fail "--once with no camera ended with $status"

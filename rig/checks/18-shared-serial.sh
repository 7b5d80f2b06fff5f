# Two cameras that report the same USB serial number, each on its own
# emulated controller, and then one that reports none: each is listed once
# by its own nodes, set by one process with AllCameras=1, and set by a copy
# of its own with --device, as the service runs one per camera.
serial=DV20100302000001
gadget_plug one camera dummy_udc.0 --serial $serial
sg1=$GADGET_SG block1=$GADGET_BLOCK
gadget_plug two camera dummy_udc.1 --serial $serial
sg2=$GADGET_SG block2=$GADGET_BLOCK
printf '[AppConfig]\nShow=1\nSendDateTimeCycle=1000\nAllCameras=1\n' >"$CHECK_OUT/DORV.ini"

"$DORV" --list --config "$CHECK_OUT/DORV.ini" >"$CHECK_OUT/list.out" 2>"$CHECK_OUT/list.err" ||
    fail "--list ended with $?: $(cat "$CHECK_OUT/list.err")"
[ "$(grep -c ': camera, product mode$' "$CHECK_OUT/list.out")" = 2 ] || fail "--list: $(cat "$CHECK_OUT/list.out")"
for nodes in "$sg1 ($block1)" "$sg2 ($block2)"; do
    [ "$(grep -cF ", $nodes: camera, product mode" "$CHECK_OUT/list.out")" = 1 ] ||
        fail "--list does not show $nodes once: $(cat "$CHECK_OUT/list.out")"
done
# The first keeps its serial number; the second is told apart by its nodes.
grep -qi "serial \"$serial\", .*: camera" "$CHECK_OUT/list.out" || fail "no unit with the serial: $(cat "$CHECK_OUT/list.out")"
grep -q 'serial number shared or missing, /dev/sg' "$CHECK_OUT/list.out" ||
    fail "no unit said to share its serial: $(cat "$CHECK_OUT/list.out")"
note "--list: $(sed -n 's/.*\(serial [^,]*\), \(.*\): .*/\1 at \2/p' "$CHECK_OUT/list.out" | paste -sd ';')"

# Both are set on every tick by one process.
dorv_start
a=$(blocks one) b=$(blocks two)
wait_for 20 eval '[ $(blocks one) -ge $((a + 3)) ] && [ $(blocks two) -ge $((b + 3)) ]' ||
    fail "AllCameras=1: $(($(blocks one) - a)) and $(($(blocks two) - b)) blocks; $(tail -n3 "$CHECK_OUT/dorv.out")"
dorv_says '2 cameras' || fail "the status does not count 2 cameras: $(tail -n3 "$CHECK_OUT/dorv.out")"
dorv_stop
note "one process with AllCameras=1 set both: $(blocks one) and $(blocks two) blocks"

# One copy per camera: the second's copy alone sets only the second, then
# both copies run side by side, each with a lock of its own as each service has.
printf '[AppConfig]\nShow=1\nSendDateTimeCycle=1000\n' >"$CHECK_OUT/DORV.ini"
mkdir -m 700 "$CHECK_OUT/lock1" "$CHECK_OUT/lock2"
a=$(blocks one) b=$(blocks two)
bg_start env DORV_LOCK_DIR="$CHECK_OUT/lock2" "$DORV" --console --config "$CHECK_OUT/DORV.ini" --device "$sg2" >"$CHECK_OUT/copy2.out" 2>&1
copy2=$BG_PID
wait_for 20 eval '[ $(blocks two) -ge $((b + 3)) ]' || fail "--device $sg2 set its camera $(($(blocks two) - b)) times: $(tail -n3 "$CHECK_OUT/copy2.out")"
[ "$(blocks one)" = "$a" ] || fail "--device $sg2 set the other camera"
bg_start env DORV_LOCK_DIR="$CHECK_OUT/lock1" "$DORV" --console --config "$CHECK_OUT/DORV.ini" --device "$sg1" >"$CHECK_OUT/copy1.out" 2>&1
copy1=$BG_PID
a=$(blocks one) b=$(blocks two)
wait_for 20 eval '[ $(blocks one) -ge $((a + 3)) ] && [ $(blocks two) -ge $((b + 3)) ]' ||
    fail "two copies: $(($(blocks one) - a)) and $(($(blocks two) - b)) blocks; $(tail -n2 "$CHECK_OUT/copy1.out" "$CHECK_OUT/copy2.out")"
kill "$copy1" "$copy2"
wait "$copy1" "$copy2" 2>/dev/null
note "a copy per camera with --device $sg1 and --device $sg2: each set its own"

# A camera with no serial number string.
gadget_remove one
gadget_remove two
gadget_plug bare camera dummy_udc.0 --no-serial
usb="$(readlink -f "/sys/block/${GADGET_BLOCK#/dev/}/device")"
while [ "$usb" != / ] && [ ! -e "$usb/idVendor" ]; do usb="$(dirname "$usb")"; done
[ -e "$usb/idVendor" ] || fail "no USB device above $GADGET_BLOCK"
[ ! -e "$usb/serial" ] || fail "the gadget has a serial number after all: $(cat "$usb/serial")"
"$DORV" --list --config "$CHECK_OUT/DORV.ini" >"$CHECK_OUT/list-bare.out" 2>&1 || fail "--list: $(cat "$CHECK_OUT/list-bare.out")"
grep -qF "serial number shared or missing, $GADGET_SG ($GADGET_BLOCK): camera, product mode" "$CHECK_OUT/list-bare.out" ||
    fail "--list of the camera without a serial: $(cat "$CHECK_OUT/list-bare.out")"
dorv_start
c=$(blocks bare)
wait_for 20 eval '[ $(blocks bare) -ge $((c + 3)) ]' || fail "the camera without a serial got $(($(blocks bare) - c)) blocks: $(tail -n3 "$CHECK_OUT/dorv.out")"
dorv_stop
note "a camera with no serial number string on $GADGET_SG: set, $(blocks bare) blocks"

# udevd runs in the guest and applies rules added under /run/udev/rules.d,
# also to a gadget plugged in while it runs; with udevd running (the
# program then hears udev's events, not the kernel's) the camera connects
# and its unplug ends the program with status 0.
printf 'KERNEL=="uhid", ENV{RIG_MARK}="uhid"\nSUBSYSTEM=="scsi_generic", ENV{RIG_MARK}="sg"\n' >"$CHECK_OUT/90-rig-mark.rules"
udev_start "$CHECK_OUT/90-rig-mark.rules" || fail "udevd did not start or settle"
udevadm info /dev/uhid | grep -q 'E: RIG_MARK=uhid' || fail "the added rule did not apply: $(udevadm info /dev/uhid)"
gadget_plug cam camera
udevadm settle -t 30
udevadm info "$GADGET_SG" | grep -q 'E: RIG_MARK=sg' || fail "the gadget's sg node missed the rule: $(udevadm info "$GADGET_SG")"

dorv_start
wait_for 20 dorv_says 'Succeed' || fail "no \"Succeed\" with udevd running: $(tail -n2 "$CHECK_OUT/dorv.out")"
gadget_unplug cam
dorv_wait_exit 8 || fail "the program still runs 8 s after the unplug with udevd running"
[ "$DORV_STATUS" = 0 ] || fail "the program ended with status $DORV_STATUS"

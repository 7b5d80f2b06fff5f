# The guest has what every other check relies on: two emulated USB device
# controllers, the storage, SCSI generic and uhid drivers, configfs, and the
# host's build visible through the shared root.
for udc in dummy_udc.0 dummy_udc.1; do
    [ -e "/sys/class/udc/$udc" ] || fail "no USB device controller $udc"
done
for m in usb_storage sd_mod sg uhid hid_generic usb_f_fs libcomposite; do
    [ -d "/sys/module/$m" ] || fail "module $m is not loaded"
done
[ -c /dev/uhid ] || fail "no /dev/uhid"
[ -d /sys/kernel/config/usb_gadget ] || fail "configfs has no usb_gadget folder"
[ -x "$DORV" ] || fail "the build's DORV is not visible in the guest: $DORV"
touch /tmp/x && touch "$CHECK_OUT/x" || fail "the scratch folders are not writable"
[ "$(cat /sys/module/usb_storage/parameters/delay_use)" = 0 ] || fail "usb-storage still waits before scanning"

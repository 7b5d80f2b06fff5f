# A user with read-write access to the camera's SCSI generic node and
# nothing else (no group, no capability, no access to the block node)
# connects and sets the camera's clock.
user=65534
gadget_plug cam camera
chown "$user:$user" "$GADGET_SG"
chmod 600 "$GADGET_SG"
as_user $user test -r "$GADGET_BLOCK" && fail "the user can read $GADGET_BLOCK: the check would prove nothing"
as_user $user test -w "$GADGET_SG" || fail "the user cannot write $GADGET_SG"
DORV_USER=$user dorv_start
wait_for 20 dorv_says 'Succeed' || fail "no \"Succeed\" as user $user with only $GADGET_SG: $(tail -n3 "$CHECK_OUT/dorv.out")"
dorv_says 'Failed' && fail "a send failed: $(grep Failed "$CHECK_OUT/dorv.out" | head -n1)"
note "user $user with only $GADGET_SG (mode 600) connected: $(grep -m1 Succeed "$CHECK_OUT/dorv.out")"

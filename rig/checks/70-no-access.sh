# A user without access to the camera's node is told so, with the node's
# name, and the status stays "Not connected".
user=65534
gadget_plug cam camera
chown root:root "$GADGET_SG" "$GADGET_BLOCK"
chmod 600 "$GADGET_SG" "$GADGET_BLOCK"
DORV_USER=$user dorv_start
wait_for 20 dorv_says "$GADGET_SG" || fail "no message naming $GADGET_SG within 20 s: $(tail -n3 "$CHECK_OUT/dorv.out")"
wait_for 10 dorv_says 'Not connected' || fail "no \"Not connected\""
sleep 3
dorv_says 'Succeed' && fail "\"Succeed\" without access"
[ "$(grep -c -- "$GADGET_SG" "$CHECK_OUT/dorv.out")" = 1 ] || fail "the message came more than once"
note "told: $(grep -m1 -- "$GADGET_SG" "$CHECK_OUT/dorv.out")"

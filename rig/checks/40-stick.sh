# An ordinary stick of another vendor is never sent a vendor command: not
# alone, and not beside the camera.
gadget_plug stick stick dummy_udc.1
dorv_start
wait_for 20 dorv_says 'Not connected' || fail "no \"Not connected\" with only a stick"
sleep 2
dorv_says 'Succeed' && fail "\"Succeed\" with only a stick"
gadget_plug cam camera dummy_udc.0
wait_for 15 dorv_says 'Succeed' || fail "the camera beside the stick never connected"
sleep 1
vendor=$(grep -E ' cdb=(F0|FF)' "$CHECK_OUT/stick.log")
[ -z "$vendor" ] || fail "the stick got vendor commands: $vendor"
[ -s "$CHECK_OUT/stick.log" ] || fail "the stick logged nothing at all"
note "the stick got $(wc -l <"$CHECK_OUT/stick.log") command blocks, none of them a vendor command"

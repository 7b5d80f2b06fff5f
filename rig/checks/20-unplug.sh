# Unplugging the connected camera (the controller lets go of the gadget)
# ends DORV by itself, with status 0, within a few seconds.
gadget_plug cam camera
dorv_start
wait_for 20 dorv_says 'Succeed' || fail "no \"Succeed\" within 20 s"
sleep 1.5
unplugged=$(now_us)
gadget_unplug cam
dorv_wait_exit 5 || fail "DORV still runs 5 s after the unplug"
took=$(secs_between "$unplugged" "$(now_us)")
[ "$DORV_STATUS" = 0 ] || fail "DORV ended with status $DORV_STATUS"
note "ended with status 0, ${took} s after the unplug (seen by polling every 50 ms)"

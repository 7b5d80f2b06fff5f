# A unit that looks like the camera but answers the challenge wrongly is
# never "Succeed" and never gets a date and time.
gadget_plug cam wrong-camera
dorv_start
wait_for 20 sh -c "grep -q ' cdb=F0F0' '$CHECK_OUT/cam.log'" || fail "the unit was never challenged"
sleep 3
dorv_says 'Succeed' && fail "\"Succeed\" after a wrong answer"
dorv_says 'Not connected' || fail "no \"Not connected\": $(tail -n2 "$CHECK_OUT/dorv.out")"
grep -q ' cdb=F0FF' "$CHECK_OUT/cam.log" && fail "a date and time went to a unit that failed its challenge"
note "$(grep -c ' cdb=F0F0' "$CHECK_OUT/cam.log") challenges answered wrongly, no date and time sent"

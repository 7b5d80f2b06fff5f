# The standard-disk kind's command channel on a real disk: a checksum
# challenge written to the camera's command sector is answered in its answer
# sector. Through the page cache the write stays in memory and the answer
# is read from the cache, so the camera never answers; the disk must be
# written and read past the cache, as Windows does for a physical drive.
gadget_plug cam camera
"$AGENT" stddisk "$GADGET_BLOCK" --exchange >"$CHECK_OUT/agent.out" 2>&1
status=$?
[ $status = 0 ] || fail "status $status: $(cat "$CHECK_OUT/agent.out"); the gadget saw: $(grep ' cdb=2[A8]' "$CHECK_OUT/cam.log" | tail -n 4)"
note "$(grep 'sector challenge' "$CHECK_OUT/agent.out")"

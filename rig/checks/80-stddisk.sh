# The standard-disk kind on a real disk: the camera's FAT16 face on a
# gadget's disk is listed and authorized from its raw sectors (boot sector,
# FATs, the INQUIRY and descriptor sectors); a stick's disk is not listed.
gadget_plug cam camera
"$AGENT" stddisk "$GADGET_BLOCK" >"$CHECK_OUT/agent.out" 2>&1
status=$?
[ $status = 0 ] || fail "the camera's disk: status $status: $(cat "$CHECK_OUT/agent.out")"
# Named by the drive and the volume serial of the camera's boot sector.
grep -qF 'serial \\.\PhysicalDrive120100302' "$CHECK_OUT/agent.out" || fail "the name: $(cat "$CHECK_OUT/agent.out")"
grep -q ' cdb=2A' "$CHECK_OUT/cam.log" && fail "the authorization wrote to the disk"
grep -q ' cdb=F0' "$CHECK_OUT/cam.log" && fail "the standard-disk kind sent a vendor SCSI command"
gadget_remove cam

gadget_plug stick stick dummy_udc.1
"$AGENT" stddisk "$GADGET_BLOCK" >"$CHECK_OUT/agent-stick.out" 2>&1
status=$?
[ $status = 1 ] || fail "the stick's disk: status $status (1: not listed): $(cat "$CHECK_OUT/agent-stick.out")"
grep -q ' cdb=2A' "$CHECK_OUT/stick.log" && fail "the stick's disk was written to"
note "the camera's disk $(grep -o 'authorized.*' "$CHECK_OUT/agent.out"); the stick's disk not listed, never written"

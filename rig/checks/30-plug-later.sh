# A camera plugged in after DORV started connects without a restart.
dorv_start
wait_for 20 dorv_says 'Not connected' || fail "no \"Not connected\" without a camera: $(tail -n2 "$CHECK_OUT/dorv.out")"
sleep 2
dorv_says 'Succeed' && fail "\"Succeed\" without a camera"
gadget_plug cam camera
wait_for 15 dorv_says 'Succeed' || fail "the camera plugged in later never connected"
dorv_running || fail "DORV ended"
# The kernel announces the disk right after it has read the partition table.
scanned=$(grep -m1 ' cdb=28' "$CHECK_OUT/cam.log" | cut -d' ' -f1)
first=$(grep -m1 ' cdb=F0FF01' "$CHECK_OUT/cam.log" | cut -d' ' -f1)
note "first date and time $(awk -v s="$scanned" -v e="$first" 'BEGIN { printf "%.2f", e - s }') s after the kernel read the new disk's partition table"

# A docking station: several cameras, each on its own emulated controller,
# set by DORV in one process (AllCameras=1) and by one copy per camera
# (--device), with the floor sender beside them. What must hold on any
# machine: every camera gets its date and time again and again, and each
# DORV tick sends it INQUIRY, the challenge and the date and time, in that
# order. The lateness figures are notes (bench/dock.sh measures them at 1 to
# 16 cameras).
. "$RIG/guest/dock.sh"
n=${RIG_DOCK_CAMERAS:-4}
secs=${RIG_DOCK_SECONDS:-4}
dock_plug "$n"
for shape in floor one each; do
    dock_measure "$shape" "$n" "$secs" 3
    [ "$shape" = floor ] && continue
    for ((i = 0; i < n; ++i)); do
        dock_ticks_in_order "cam$i" || fail "$shape: camera $i: the ticks are not INQUIRY, challenge, date and time"
    done
done
while read -r shape cams bps best worst max cpu rss; do
    note "$shape, $cams cameras: lowest $bps blocks/s, mean error $best-$worst ms, max $max ms, CPU $cpu ms/s and $rss KiB per camera"
done <"$CHECK_OUT/dock.rows"

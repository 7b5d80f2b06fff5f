# The HID kind on a real hidraw node: a uhid device answered by the
# simulated vendor HID device is listed and authorized with the challenge
# on output and input reports, and on feature reports; one that answers
# wrongly is not listed.
hidraw_count() { ls /sys/class/hidraw 2>/dev/null | wc -l; }
base=$(hidraw_count)
for mode in output-input feature wrong; do
    args=(--answers "$mode")
    [ $mode = wrong ] && args=(--answers both --wrong)
    bg_start "$HIDDEV" "${args[@]}" --log "$CHECK_OUT/hid-$mode.log"
    pid=$BG_PID
    wait_for 10 eval '[ $(hidraw_count) -gt $base ]' || fail "$mode: no hidraw node appeared"
    wait_for 5 eval 'ls /dev/hidraw* >/dev/null 2>&1' || fail "$mode: no /dev/hidraw node"
    "$AGENT" hid >"$CHECK_OUT/agent-$mode.out" 2>&1
    status=$?
    if [ $mode = wrong ]; then
        [ $status = 1 ] || fail "wrong answer: status $status (1: not listed): $(cat "$CHECK_OUT/agent-$mode.out")"
    else
        [ $status = 0 ] || fail "$mode: status $status: $(cat "$CHECK_OUT/agent-$mode.out")"
        grep -q 'vendor 1234 product 5678' "$CHECK_OUT/agent-$mode.out" || fail "$mode: ids $(cat "$CHECK_OUT/agent-$mode.out")"
        case $mode in
        output-input) grep -q '^\(write\|set\) output F0' "$CHECK_OUT/hid-$mode.log" && grep -q '^get input F0.* ok' "$CHECK_OUT/hid-$mode.log" ;;
        feature) grep -q '^set feature F0.* ok' "$CHECK_OUT/hid-$mode.log" && grep -q '^get feature F0.* ok' "$CHECK_OUT/hid-$mode.log" ;;
        esac || fail "$mode: the challenge did not travel that way: $(cat "$CHECK_OUT/hid-$mode.log")"
    fi
    kill $pid
    wait $pid 2>/dev/null
    wait_for 10 eval '[ $(hidraw_count) -eq $base ]' || fail "$mode: the hidraw node stayed after the device went"
done
note "authorized with output/input reports and with feature reports; a wrong answer not listed"

# The packaged udev rule, applied by the guest's own udevd: the camera's SCSI
# generic node gets the group dorv, mode 0660, the uaccess and systemd tags
# and the service; a stick of another vendor gets none of them. Then the
# service's command line, run as a user whose only access is the group the
# rule grants, sets the camera's clock.
SRC="$(dirname "$RIG")"
RULE="$SRC/packaging/60-dorv.rules"
UNIT="$SRC/packaging/dorv@.service"

# The group the package makes, in a copy of the group file (the root is
# read-only); udevd resolves it when it reads the rule.
gid=$(awk -F: 'BEGIN { g = 990 } { used[$3] = 1 } END { while (used[g]) g--; print g }' /etc/group)
cp /etc/group "$CHECK_OUT/group"
echo "dorv:x:$gid:" >>"$CHECK_OUT/group"
mount --bind "$CHECK_OUT/group" /etc/group || fail "cannot put the group dorv in place"
trap 'rig_cleanup; umount /etc/group 2>/dev/null' EXIT
udev_start "$RULE" || fail "udevd did not start or settle"

# node_facts NODE: group, mode, whether uaccess and systemd tag it, and its SYSTEMD_WANTS.
node_facts() {
    local info
    info="$(udevadm info --query=all --name="$1")"
    printf '%s' "$(stat -c '%G %a' "$1")"
    grep -q '^E: TAGS=.*:uaccess:' <<<"$info" && printf ' uaccess'
    grep -q '^E: TAGS=.*:systemd:' <<<"$info" && printf ' systemd'
    printf ' %s\n' "$(sed -n 's/^E: SYSTEMD_WANTS=//p' <<<"$info")"
}

gadget_plug cam camera dummy_udc.0
cam_sg="$GADGET_SG" cam_block="$GADGET_BLOCK"
udevadm settle -t 10
want="dorv 660 uaccess systemd dorv@${cam_sg#/dev/}.service"
wait_for 10 eval '[ "$(node_facts "$cam_sg")" = "$want" ]' ||
    fail "camera $cam_sg: '$(node_facts "$cam_sg")', expected '$want'"
note "camera $cam_sg: $(node_facts "$cam_sg")"

gadget_plug stick stick dummy_udc.1
udevadm settle -t 10
facts="$(node_facts "$GADGET_SG")"
case "$facts" in
*dorv* | *uaccess* | *systemd*) fail "the stick's $GADGET_SG got '$facts'" ;;
esac
note "stick $GADGET_SG: $facts"

# The unit's command line, with the program of this build; a user of its
# own whose only grant is the group (as DynamicUser= with SupplementaryGroups=).
user=61999
cmd="$(sed -n 's/^ExecStart=//p' "$UNIT")"
[ -n "$cmd" ] || fail "no ExecStart in $UNIT"
read -r -a argv <<<"${cmd/\/usr\/bin\/dorv/$DORV}"
# A network namespace of its own, as PrivateNetwork= gives it.
as_service() { unshare --net setpriv --reuid=$user --regid=$user --groups="$gid" --inh-caps=-all --bounding-set=-all -- "$@"; }
as_service test -r "$cam_block" && fail "the service's user can read $cam_block: the check would prove nothing"
as_service test -w "$cam_sg" || fail "the service's user cannot write $cam_sg"
bg_start as_service "${argv[@]}" >"$CHECK_OUT/dorv.out" 2>&1
DORV_PID=$BG_PID
sent() { grep -c 'datetime=' "$CHECK_OUT/cam.log" 2>/dev/null; }
wait_for 20 eval '[ "$(sent)" -gt 0 ]' ||
    fail "the service's command line sent no date and time: $(tail -n3 "$CHECK_OUT/dorv.out")"
dorv_says 'Send Data' && fail "the hidden service printed status lines: $(head -n2 "$CHECK_OUT/dorv.out")"
note "as uid $user in group dorv only, '${cmd}' sent $(sent) date and time block(s)"
unplugged=$(now_us)
gadget_unplug cam
dorv_wait_exit 5 || fail "the service's program still runs 5 s after the camera was unplugged"
[ "$DORV_STATUS" -eq 0 ] || fail "it ended with status $DORV_STATUS"
note "in its own network namespace it ended with status 0, $(secs_between "$unplugged" "$(now_us)") s after the unplug"

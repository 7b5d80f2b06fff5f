#!/usr/bin/env bash
# The checks of the service under systemd, run in the guest as the unit
# rig-checks.service (rig/systemd/run boots it). The guest boots twice: the
# first boot installs the packages and runs the checks of a running system;
# the second begins with a camera present before udev starts (rig-coldplug,
# which calls this script with "coldplug") and ends with remove, purge and
# reinstall. Each check is a function check_NAME run in its own subshell;
# what later checks need is kept in files under $STATE. One line per check
# goes to /rig/summary; the status, 0 when all passed, to /rig/status.
set -uo pipefail

# /rig/env: SRC, BUILD, DIST as the host names them; the host's root is /host.
. /rig/env
SRC="/host$SRC" DIST="/host$DIST"
export DORV_BUILD_DIR="/host$BUILD" CHECK_OUT=/rig/out
STATE=/rig/state
mkdir -p "$CHECK_OUT" "$STATE"
. "$SRC/rig/guest/lib.sh"

state_set() { printf '%s\n' "$2" >"$STATE/$1"; }
state_get() { cat "$STATE/$1" 2>/dev/null; }

# --- what the checks look at ---------------------------------------------------
# When the first date-and-time block gadget $1 received after $2
# (CLOCK_REALTIME seconds) arrived.
first_block_after() {
    awk -v t="$2" '/ cdb=F0FF01/ && $1 >= t { print $1; exit }' "$CHECK_OUT/$1.log" 2>/dev/null
}
now() { date +%s.%N; }
elapsed() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.2f", e - s }'; }

# Group and mode of a node, whether udev tags it for the user at the seat,
# and the unit udev asks systemd for.
node_facts() {
    local props
    props="$(udevadm info --query=property --name="$1")"
    printf '%s' "$(stat -c '%G %a' "$1")"
    # TAGS keeps every tag a node ever had; CURRENT_TAGS only today's.
    grep -q '^CURRENT_TAGS=.*:uaccess:' <<<"$props" && printf ' uaccess'
    sed -n 's/^SYSTEMD_WANTS=/ wants /p' <<<"$props"
}

unit_of() { echo "dorv@${1#/dev/}.service"; }
active() { [ "$(systemctl is-active "$1")" = active ]; }
# The program's own lines of one run of a unit, each as "<priority> message".
program_lines() {
    local p
    for p in 0 1 2 3 4 5 6 7; do
        journalctl -q --no-pager -o cat _SYSTEMD_INVOCATION_ID="$1" -p "$p..$p" | sed "s/^/<$p> /"
    done
}
journal_cursor() { journalctl -q --no-pager -n 1 -o cat --show-cursor | sed -n 's/^-- cursor: //p'; }
invocation() { systemctl show -P InvocationID "$1"; }

# Waits until the unit runs and its camera (gadget $2) received a block after $3.
wait_serving() {
    local unit="$1" gadget="$2" since="$3"
    wait_for 60 eval 'active "$unit" || systemctl -q is-failed "$unit"'
    active "$unit" ||
        fail "$unit is $(systemctl is-active "$unit"): $(journalctl -q --no-pager -u "$unit" | tail -n 5)"
    wait_for 30 eval '[ -n "$(first_block_after "$gadget" "$since")" ]' ||
        fail "$unit runs but its camera got no date and time: $(journalctl -q --no-pager -u "$unit" | tail -n 5)"
}

# The unit's runs ended well: systemd's own lines say so.
ended_well() {
    local unit="$1" lines
    # journald may write systemd's line a moment after the state changed.
    wait_for 10 eval 'journalctl -q --no-pager -o cat -u "$unit" | grep -q "$unit: Deactivated successfully"' ||
        fail "no 'Deactivated successfully' for $unit: $(journalctl -q --no-pager -o cat -u "$unit" | tail -n 5)"
    lines="$(journalctl -q --no-pager -o cat -u "$unit")"
    grep -q 'Failed with result\|status=[1-9]' <<<"$lines" && fail "$unit failed: $(grep 'Failed\|status=' <<<"$lines" | tail -n 3)"
}

apt_install() { DEBIAN_FRONTEND=noninteractive apt install -y -q "$@" </dev/null; }
dorv_deb() { ls "$DIST"/dorv_*.deb | head -n1; }

# Gadgets plugged by one check and used by later ones: their pid and nodes in $STATE.
plug() {
    gadget_plug "$@"
    state_set "$1.pid" "${GADGET_PID[$1]}"
    state_set "$1.sg" "$GADGET_SG"
}
unplug_remove() {
    GADGET_PID[$1]="$(state_get "$1.pid")"
    gadget_remove "$1"
}

# --- first boot ---------------------------------------------------------------------
check_install() {
    plug cam camera dummy_udc.0
    udevadm settle -t 30
    # What the node is without the package: remove must bring it back.
    state_set default_facts "$(node_facts "$GADGET_SG")"
    local start end
    start=$(now)
    apt_install "$(dorv_deb)" >"$CHECK_OUT/apt-install.log" 2>&1 || fail "apt install: $(tail -n 5 "$CHECK_OUT/apt-install.log")"
    end=$(now)
    state_set install_start "$start"
    state_set install_end "$end"
    dpkg-query -W -f='${Status}' dorv | grep -q 'install ok installed' || fail "dorv is $(dpkg-query -W -f='${Status}' dorv)"
    getent group dorv >/dev/null || fail "no group dorv after the install"
    dpkg -L dorv >"$STATE/files"
    note "apt install took $(elapsed "$start" "$end") s; before it the camera's node was '$(state_get default_facts)'"
}

check_present_at_install() {
    local sg unit first pid uid
    sg="$(state_get cam.sg)"
    unit="$(unit_of "$sg")"
    wait_serving "$unit" cam "$(state_get install_start)"
    [ "$(node_facts "$sg")" = "dorv 660 uaccess wants $unit" ] || fail "$sg is '$(node_facts "$sg")'"
    pid="$(systemctl show -P MainPID "$unit")"
    uid="$(awk '/^Uid:/ { print $2 }' "/proc/$pid/status")"
    [ "$uid" -ge 61184 ] && [ "$uid" -le 65519 ] || fail "$unit runs as uid $uid, not a dynamic user"
    grep -q "^Groups:.*\b$(getent group dorv | cut -d: -f3)\b" "/proc/$pid/status" || fail "$unit is not in the group dorv"
    first="$(first_block_after cam "$(state_get install_start)")"
    note "$unit as $(systemctl show -P User "$unit") (uid $uid): first date and time $(elapsed "$(state_get install_start)" "$first") s after apt install began, $(elapsed "$(state_get install_end)" "$first") s after it ended"
}

check_sandbox() {
    local unit exposure
    unit="$(unit_of "$(state_get cam.sg)")"
    systemd-analyze security --no-pager "$unit" >"$CHECK_OUT/security.txt" 2>&1 || true
    exposure="$(sed -n 's/.*Overall exposure level for .*: \([0-9.]*\).*/\1/p' "$CHECK_OUT/security.txt")"
    [ -n "$exposure" ] || fail "systemd-analyze security said: $(tail -n 3 "$CHECK_OUT/security.txt")"
    awk -v e="$exposure" 'BEGIN { exit !(e <= 1.5) }' || fail "exposure $exposure, above 1.5"
    note "systemd-analyze security $unit: exposure $exposure"
}

check_two_cameras() {
    local plugged sg unit first before
    before=$(blocks cam)
    plugged=$(now)
    plug cam2 camera dummy_udc.1 --serial DV20100302000002
    sg="$GADGET_SG"
    unit="$(unit_of "$sg")"
    wait_serving "$unit" cam2 "$plugged"
    first="$(first_block_after cam2 "$plugged")"
    state_set cam2_plugged "$plugged"
    state_set cam2_invocation "$(invocation "$unit")"
    # The first camera is still set by its own instance.
    wait_for 10 eval '[ $(blocks cam) -gt $before ]' || fail "the first camera got no block once the second was in"
    journalctl -q --no-pager _SYSTEMD_UNIT="$unit" | grep -q "$(state_get cam.sg)\b" &&
        fail "$unit named the other camera's node $(state_get cam.sg)"
    note "second camera on $sg: first date and time $(elapsed "$plugged" "$first") s after the plug"
}

check_unplug() {
    local sg unit inv unplugged gone
    sg="$(state_get cam2.sg)"
    unit="$(unit_of "$sg")"
    inv="$(state_get cam2_invocation)"
    unplugged=$(now)
    gadget_unplug cam2
    wait_for 30 eval '! active "$unit"' || fail "$unit still runs 30 s after the unplug"
    gone=$(now)
    wait_for 10 eval '[ "$(systemctl is-active "$unit")" = inactive ]' || fail "$unit is $(systemctl is-active "$unit")"
    ended_well "$unit"
    state_set cam2_unplugged "$unplugged"
    state_set cam2_gone "$gone"
    note "$unit inactive $(elapsed "$unplugged" "$gone") s after the unplug (seen by polling every 50 ms)"
}

check_replug() {
    local sg unit plugged
    unplug_remove cam2
    plugged=$(now)
    plug cam2b camera dummy_udc.1 --serial DV20100302000002
    sg="$GADGET_SG"
    unit="$(unit_of "$sg")"
    wait_serving "$unit" cam2b "$plugged"
    [ "$(invocation "$unit")" != "$(state_get cam2_invocation)" ] || fail "$unit is the old run"
    note "replugged on $sg: a new run of $unit, first date and time $(elapsed "$plugged" "$(first_block_after cam2b "$plugged")") s after the plug"
}

check_journal() {
    local inv lines sg0 unit0 n0 b0
    inv="$(state_get cam2_invocation)"
    lines="$(program_lines "$inv")"
    # The cycle as journalctl shows it, kept whatever the verdict.
    note "one plug and unplug of the second camera, as journalctl shows it:"
    journalctl -q --no-pager -o short-precise -u "$(unit_of "$(state_get cam2.sg)")" \
        --since "@$(state_get cam2_plugged | cut -d. -f1)" \
        --until "@$(awk -v t="$(state_get cam2_gone)" 'BEGIN { printf "%d", t + 2 }')" | sed 's/^/note:   /'
    note "the program's lines of that run with their priorities:"
    sed 's/^/note:   /' <<<"$lines"
    [ -n "$lines" ] || fail "the second camera's run wrote nothing to the journal"
    grep -q "$(state_get cam2.sg)" <<<"$lines" || fail "no line names the node $(state_get cam2.sg)"
    grep -q 'Succeed' <<<"$lines" || fail "no line reports the first Succeed"
    grep 'Succeed' <<<"$lines" | grep -qi 'synchroniz' || fail "the Succeed line does not say how good the clock was"
    journalctl -q --no-pager -o short-unix _SYSTEMD_INVOCATION_ID="$inv" |
        awk -v t="$(state_get cam2_unplugged)" '$1 >= t { n++ } END { exit !n }' ||
        fail "the run wrote nothing once its camera was unplugged"
    # The first camera's run has been going since the install: a line a tick would show.
    sg0="$(state_get cam.sg)"
    unit0="$(unit_of "$sg0")"
    wait_for 60 eval '[ $(blocks cam) -ge 30 ]' || fail "the first camera got only $(blocks cam) blocks"
    b0=$(blocks cam)
    n0=$(program_lines "$(invocation "$unit0")" | wc -l)
    [ "$n0" -le 10 ] || fail "$unit0 wrote $n0 lines for $b0 blocks: $(program_lines "$(invocation "$unit0")" | head -n 12)"
    note "$unit0: $n0 journal lines over $b0 blocks"
}

check_clock_warning() {
    local out unit
    unit="$(unit_of "$(state_get cam.sg)")"
    # The guest has no time service: the kernel calls its clock unsynchronized.
    out="$(dorv --list 2>&1 >/dev/null; dorv --once --wait 5 2>&1 >/dev/null)"
    grep -q 'not synchronized' <<<"$out" || fail "outside the unit no warning either: $out"
    journalctl -q --no-pager -o cat _SYSTEMD_UNIT="$unit" -p warning | grep -q 'not synchronized' ||
        fail "no clock warning at priority warning or higher in $unit: $(journalctl -q --no-pager -o cat _SYSTEMD_UNIT="$unit" | head -n 5)"
    note "$unit: $(journalctl -q --no-pager -o cat _SYSTEMD_UNIT="$unit" -p warning | grep -m1 'not synchronized')"
}

check_users() {
    local unit out rc sg
    sg="$(state_get cam.sg)"
    unit="$(unit_of "$sg")"
    useradd -M -G dorv cam-owner && useradd -M stranger || fail "useradd failed"
    out="$(runuser -u cam-owner -- dorv --once --wait 10 2>&1)"
    rc=$?
    [ $rc -eq 0 ] || fail "a user in group dorv: --once exited $rc: $out"
    active "$unit" || fail "$unit stopped beside the user's --once"
    out="$(runuser -u stranger -- dorv --once --wait 3 2>&1)"
    rc=$?
    [ $rc -eq 4 ] || fail "a user outside group dorv: --once exited $rc, not 4: $out"
    grep -q '/dev/sg[0-9]' <<<"$out" || fail "the refusal names no node: $out"
    note "outside the group: exit 4, '$(grep -m1 '/dev/sg' <<<"$out")'"
}

# A unit that must get no service: its node's udev facts, and no run of the
# unit in the journal after the cursor $2.
not_served() {
    local sg="$1" since="$2" unit
    unit="$(unit_of "$sg")"
    udevadm settle -t 30
    case "$(node_facts "$sg")" in *dorv* | *wants*) fail "$sg got '$(node_facts "$sg")'" ;; esac
    [ "$(systemctl is-active "$unit")" != active ] || fail "$unit runs"
    # The same name may have served a camera earlier.
    [ -z "$(journalctl -q --no-pager -u "$unit" --after-cursor="$since")" ] ||
        fail "$unit was started: $(journalctl -q --no-pager -u "$unit" --after-cursor="$since" | head -n 3)"
}

check_foreign_stick() {
    local before vendor plugged
    unplug_remove cam2b
    # The previous camera's run is over before the stick may take its node's name.
    wait_for 30 eval '! active "$(unit_of "$(state_get cam2b.sg)")"' || fail "the replugged camera's unit still runs"
    plugged="$(journal_cursor)"
    plug stick stick dummy_udc.1
    # The running instance has had ticks to make a mistake in.
    before=$(blocks cam)
    wait_for 20 eval '[ $(blocks cam) -ge $((before + 3)) ]' || fail "the camera's instance stopped sending"
    not_served "$GADGET_SG" "$plugged"
    vendor=$(grep -E ' cdb=(F0|FF)' "$CHECK_OUT/stick.log")
    [ -z "$vendor" ] || fail "the stick got vendor commands: $vendor"
    note "stick on $GADGET_SG: '$(node_facts "$GADGET_SG")', no unit, $(wc -l <"$CHECK_OUT/stick.log") command blocks and none a vendor command"
    unplug_remove stick
}

# A SCSI unit with the camera's texts that is not on USB.
check_not_on_usb() {
    local sg="" d loaded
    loaded="$(journal_cursor)"
    modprobe scsi_debug inq_vendor=DORV 'inq_product="Video Camera"' || fail "modprobe scsi_debug failed"
    for d in $(seq 100); do
        sg="$(grep -l '^DORV' /sys/bus/pseudo/drivers/scsi_debug/adapter*/host*/target*/*/vendor 2>/dev/null | head -n1)"
        [ -n "$sg" ] && sg="$(ls "$(dirname "$sg")/scsi_generic" 2>/dev/null)" && [ -n "$sg" ] && break
        sleep 0.1
    done
    [ -n "$sg" ] || fail "scsi_debug made no unit with the camera's texts"
    not_served "/dev/$sg" "$loaded"
    note "scsi_debug unit 'DORV Video Camera' on /dev/$sg: '$(node_facts "/dev/$sg")', no unit"
    rmmod scsi_debug
}

# A bouncing cable: a camera on the second controller plugged in and pulled
# out 100 times, a few hundred milliseconds each way, so pulls fall before
# the unit starts, while it asks the camera and while it sets it. No run of
# any instance fails, none is left running, and after the last plug a new
# run sets the camera.
check_bounce() {
    local cycles=${RIG_BOUNCE_CYCLES:-100} stay=(0.25 0.5 0.75 1.0) i since plugged disk sg unit runs bad left
    since="$(journal_cursor)"
    plug bounce camera dummy_udc.1 --serial DV20100302000003
    for ((i = 0; i < cycles; i++)); do
        gadget_unplug bounce
        sleep 0.25
        gadget_replug bounce dummy_udc.1
        sleep "${stay[$((i % ${#stay[@]}))]}"
    done
    gadget_unplug bounce
    sleep 1
    plugged=$(now)
    gadget_replug_disk bounce dummy_udc.1 || fail "no disk after the last plug"
    disk="$(disk_of_serial DV20100302000003)"
    sg="/dev/$(ls /sys/block/"$disk"/device/scsi_generic/)"
    unit="$(unit_of "$sg")"
    wait_serving "$unit" bounce "$plugged"
    runs=$(journalctl -q --no-pager -o cat --after-cursor="$since" _PID=1 | grep -c '^Started dorv@')
    bad=$(journalctl -q --no-pager -o cat --after-cursor="$since" _PID=1 | grep -E 'dorv@.*(Failed with result|status=[1-9])' | sort | uniq -c | head -n 5)
    [ -z "$bad" ] || fail "runs failed during the bounce: $bad"
    left=$(systemctl list-units --no-legend --plain --state=running 'dorv@*' | awk '{print $1}' |
        grep -vx -e "$unit" -e "$(unit_of "$(state_get cam.sg)")")
    [ -z "$left" ] || fail "instances left running: $left"
    note "$cycles plugs and unplugs: $runs runs started, none failed; after the last plug $unit set the camera $(elapsed "$plugged" "$(first_block_after bounce "$plugged")") s after it"
    unplug_remove bounce
}

# A camera with the first one's serial number: an instance of its own sets
# it, the first is still set, and its journal says why the two look alike.
check_shared_serial() {
    local plugged sg unit before
    before=$(blocks cam)
    plugged=$(now)
    plug twin camera dummy_udc.1 --serial "$(default_serial camera)"
    sg="$GADGET_SG"
    unit="$(unit_of "$sg")"
    wait_serving "$unit" twin "$plugged"
    wait_for 10 eval '[ $(blocks cam) -gt $before ]' || fail "the first camera got no block once its twin was in"
    served_once "$unit" "$sg"
    note "twin on $sg: $unit set it $(elapsed "$plugged" "$(first_block_after twin "$plugged")") s after the plug; $(blocks cam) blocks to the first so far"
    unplug_remove twin
}

# A camera without a serial number string is set by its own instance.
check_no_serial() {
    local plugged sg unit
    plugged=$(now)
    plug bare camera dummy_udc.1 --no-serial
    sg="$GADGET_SG"
    unit="$(unit_of "$sg")"
    wait_serving "$unit" bare "$plugged"
    served_once "$unit" "$sg"
    note "no serial number on $sg: $unit set it $(elapsed "$plugged" "$(first_block_after bare "$plugged")") s after the plug"
    unplug_remove bare
}

# The unit's journal names its camera by the node, says that its serial
# number is shared or missing, and tells of no other camera.
served_once() {
    local unit="$1" sg="$2" lines
    wait_for 10 eval 'journalctl -q --no-pager -o cat _SYSTEMD_INVOCATION_ID="$(invocation "$unit")" | grep -q "^connected to"' ||
        fail "$unit wrote no 'connected to': $(journalctl -q --no-pager -u "$unit" | tail -n 3)"
    lines="$(journalctl -q --no-pager -o cat _SYSTEMD_INVOCATION_ID="$(invocation "$unit")" | grep '^connected to')"
    [ "$(wc -l <<<"$lines")" = 1 ] || fail "$unit connected to more than one camera: $lines"
    grep -q "serial number shared or missing at $sg (" <<<"$lines" || fail "$unit wrote: $lines"
}

# --- second boot --------------------------------------------------------------------
# Called by rig-coldplug before udev starts: the camera goes in now.
coldplug() {
    date +%s.%N >"$STATE/boot_plug"
    GADGET_PID=()
    plug cam camera dummy_udc.0
    state_set udevd_at_plug "$(systemctl show -P ActiveState systemd-udevd.service)"
    echo "rig: coldplug: the camera is on $GADGET_SG before udev started"
}

check_coldplug() {
    local sg unit
    [ -s "$STATE/boot_plug" ] || fail "rig-coldplug did not run: $(systemctl status --no-pager rig-coldplug 2>&1 | tail -n 5)"
    [ "$(state_get udevd_at_plug)" = inactive ] || fail "udevd was $(state_get udevd_at_plug) when the camera went in"
    sg="$(state_get cam.sg)"
    unit="$(unit_of "$sg")"
    wait_serving "$unit" cam "$(state_get boot_plug)"
    note "$unit from boot: first date and time $(elapsed "$(state_get boot_plug)" "$(first_block_after cam "$(state_get boot_plug)")") s after the camera went in (before udev), $(cut -d' ' -f1 /proc/uptime) s into the boot now"
}

check_remove() {
    local sg unit p
    sg="$(state_get cam.sg)"
    unit="$(unit_of "$sg")"
    apt remove -y -q dorv </dev/null >"$CHECK_OUT/apt-remove.log" 2>&1 || fail "apt remove: $(tail -n 5 "$CHECK_OUT/apt-remove.log")"
    [ "$(systemctl is-active "$unit")" = inactive ] || fail "$unit is $(systemctl is-active "$unit") after the remove"
    for p in /proc/[0-9]*; do
        [ "$(cat "$p/comm" 2>/dev/null)" = dorv ] && fail "a dorv process still runs: $(tr '\0' ' ' <"$p/cmdline")"
    done
    dpkg-query -W -f='${Status}' dorv | grep -q 'config-files' || fail "dorv is $(dpkg-query -W -f='${Status}' dorv)"
    [ -f /etc/dorv/DORV.ini ] || fail "the conffile went with the remove"
    [ "$(node_facts "$sg")" = "$(state_get default_facts)" ] ||
        fail "$sg is '$(node_facts "$sg")', before the install it was '$(state_get default_facts)'"
    note "$sg back to '$(node_facts "$sg")', /etc/dorv/DORV.ini kept"
}

check_purge() {
    local f left=()
    apt purge -y -q dorv </dev/null >"$CHECK_OUT/apt-purge.log" 2>&1 || fail "apt purge: $(tail -n 5 "$CHECK_OUT/apt-purge.log")"
    dpkg-query -W -f='${Status}' dorv 2>/dev/null | grep -q 'installed\|config-files' && fail "dorv is still known to dpkg"
    while read -r f; do
        [ -e "$f" ] && [ ! -d "$f" ] && left+=("$f")
    done <"$STATE/files"
    [ ${#left[@]} -eq 0 ] || fail "left behind: ${left[*]}"
    [ ! -e /etc/dorv ] || fail "/etc/dorv is still there: $(ls -A /etc/dorv)"
}

check_reinstall() {
    local start sg unit
    sg="$(state_get cam.sg)"
    unit="$(unit_of "$sg")"
    start=$(now)
    apt_install "$(dorv_deb)" >"$CHECK_OUT/apt-reinstall.log" 2>&1 || fail "apt install: $(tail -n 5 "$CHECK_OUT/apt-reinstall.log")"
    wait_serving "$unit" cam "$start"
    [ "$(node_facts "$sg")" = "dorv 660 uaccess wants $unit" ] || fail "$sg is '$(node_facts "$sg")'"
}

# --- running them ---------------------------------------------------------------------
run_check() {
    local name="$1" start rc secs
    start=$(now)
    ( "check_${name//-/_}" ) >"$CHECK_OUT/$name.out" 2>&1 </dev/null
    rc=$?
    secs=$(elapsed "$start" "$(now)")
    if [ $rc -eq 0 ]; then
        echo "rig: PASS $name ($secs s)"
        grep '^note:' "$CHECK_OUT/$name.out" | sed 's/^/rig:   /'
    else
        echo "FAIL" >>"$STATE/failed"
        echo "rig: FAIL $name ($secs s, status $rc); its output:"
        sed 's/^/    /' "$CHECK_OUT/$name.out"
    fi >>/rig/summary
}

if [ "${1:-}" = coldplug ]; then
    coldplug >"$CHECK_OUT/coldplug.out" 2>&1
    exit 0
fi

# Named checks (CHECKS in /rig/env) run in one boot, in the order given.
if [ -n "${CHECKS:-}" ]; then
    for c in $CHECKS; do run_check "$c"; done
    [ -e "$STATE/failed" ] && echo 1 >/rig/status || echo 0 >/rig/status
    systemctl --check-inhibitors=no poweroff
    exit 0
fi

# What did not start in the guest (a clue when a check fails).
systemctl --failed --no-legend --no-pager

if [ ! -e "$STATE/first-boot-done" ]; then
    echo "rig: systemd $(systemctl --version | head -n1 | cut -d' ' -f2) as PID 1, up $(cut -d' ' -f1 /proc/uptime) s when the checks began" >>/rig/summary
    for c in install present-at-install sandbox two-cameras unplug replug journal clock-warning users foreign-stick not-on-usb bounce \
        shared-serial no-serial; do
        run_check "$c"
    done
    touch "$STATE/first-boot-done" /rig/coldplug
    sync
    # No logind here: systemd itself powers off.
    systemctl --check-inhibitors=no poweroff
    exit 0
fi

echo "rig: second boot, up $(cut -d' ' -f1 /proc/uptime) s when the checks began" >>/rig/summary
for c in coldplug remove purge reinstall; do
    run_check "$c"
done
n=$(wc -l <"$STATE/failed" 2>/dev/null || echo 0)
echo "rig: systemd checks: $n failed" >>/rig/summary
[ "$n" -eq 0 ] && echo 0 >/rig/status || echo 1 >/rig/status
sync
systemctl --check-inhibitors=no poweroff

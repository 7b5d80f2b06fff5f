# Helpers for the rig's checks (sourced by run-checks; bash). A check is a
# script in rig/checks/ that exits non-zero (or calls fail) when something
# is wrong. It writes what it keeps into $CHECK_OUT; lines of its output
# that start with "note:" are shown in the summary (figures, for example).

BUILD="${DORV_BUILD_DIR:?}"
# RIG_DORV: another build of the program (a branch under test) with these checks.
DORV="${RIG_DORV:-$BUILD/app/DORV}"
GADGET="$BUILD/rig/rig_gadget"
RIG_PIDS=()

fail() {
    echo "FAIL: $*"
    exit 1
}
note() { echo "note: $*"; }

# Waits up to $1 seconds (decimals allowed) for the command after it to succeed.
wait_for() {
    local end=$(($(now_us) + $(to_us "$1")))
    shift
    until "$@"; do
        [ "$(now_us)" -lt $end ] || return 1
        sleep 0.05
    done
}

# Wall-clock microseconds, and seconds with decimals as microseconds.
now_us() { echo "${EPOCHREALTIME/./}"; }
to_us() { awk -v s="$1" 'BEGIN { printf "%.0f", s * 1000000 }'; }
# Seconds with two decimals between two microsecond counts.
secs_between() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.2f", (e - s) / 1000000 }'; }

# Starts a program in the background and remembers it for the clean-up.
# Its pid is left in $BG_PID.
bg_start() {
    "$@" &
    BG_PID=$!
    RIG_PIDS+=("$BG_PID")
}

# Ends what the check started (by pid) and unplugs every gadget.
rig_cleanup() {
    local pid g
    for g in /sys/kernel/config/usb_gadget/rig-*; do
        [ -d "$g" ] && echo "" >"$g/UDC" 2>/dev/null
    done
    for pid in "${RIG_PIDS[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${RIG_PIDS[@]}"; do wait "$pid" 2>/dev/null; done
    for g in /sys/kernel/config/usb_gadget/rig-*; do
        [ -d "$g" ] && gadget_remove "${g##*/rig-}"
    done
    udev_stop
    return 0
}

# --- gadgets --------------------------------------------------------------------
# A gadget NAME is plugged into an emulated controller; its log of command
# blocks is $CHECK_OUT/NAME.log, one line per block:
#   <arrival, CLOCK_REALTIME s.us> cdb=<hex> dir=in|out|none len=<bytes asked>
#   status=<SCSI status> done=<bytes> [datetime=<the date and time carried>]
declare -A GADGET_PID=() GADGET_SERIAL=()
GADGET_SG="" GADGET_BLOCK=""

default_serial() {
    case "$1" in
    stick) echo CC5EA0D4 ;;
    *) echo DV20100302000001 ;;
    esac
}

# Prints the block device (sdX) whose USB device has serial $1.
disk_of_serial() {
    local b d
    for b in /sys/block/sd*; do
        [ -e "$b" ] || continue
        d="$(readlink -f "$b/device")"
        while [ "$d" != / ] && [ ! -e "$d/serial" ]; do d="$(dirname "$d")"; done
        if [ -e "$d/serial" ] && [ "$(cat "$d/serial")" = "$1" ] && [ "$(cat "$b/size")" != 0 ]; then
            basename "$b"
            return 0
        fi
    done
    return 1
}

# Prints the block device (sdX) with a medium on the emulated host controller
# that takes gadgets from UDC $1 (dummy_udc.N: dummy_hcd.N): the one unit
# there, whatever its serial number.
disk_of_udc() {
    local b
    for b in /sys/block/sd*; do
        [ -e "$b" ] || continue
        case "$(readlink -f "$b/device")" in */dummy_hcd."${1##*.}"/*) ;; *) continue ;; esac
        if [ "$(cat "$b/size")" != 0 ]; then
            basename "$b"
            return 0
        fi
    done
    return 1
}

# gadget_plug NAME KIND [UDC [rig_gadget options...]]: plugs a gadget and
# waits until the kernel has made its disk. Sets GADGET_BLOCK (/dev/sdX) and
# GADGET_SG (/dev/sgN) of that gadget. With --no-serial the gadget has no
# serial number string.
gadget_plug() {
    local name="$1" kind="$2" udc="${3:-dummy_udc.0}" serial disk serialArgs=()
    shift 2
    [ $# -gt 0 ] && shift
    serial="$(default_serial "$kind")"
    local a
    for a in "$@"; do
        [ "${prev:-}" = --serial ] && serial="$a"
        [ "$a" = --no-serial ] && serial=""
        local prev="$a"
    done
    [ -n "$serial" ] && serialArgs=(--serial "$serial")
    # A controller takes one gadget: a disk still there is the last one's, going.
    wait_for 30 eval '! disk_of_udc "$udc" >/dev/null' || fail "gadget $name: the disk of an earlier gadget stays on $udc"
    bg_start "$GADGET" --kind "$kind" --name "$name" --udc "$udc" "${serialArgs[@]}" --log "$CHECK_OUT/$name.log" \
        --faults "$CHECK_OUT/$name.faults" "$@" 2>>"$CHECK_OUT/$name.err"
    GADGET_PID[$name]=$BG_PID
    GADGET_SERIAL[$name]=$serial
    wait_for 30 disk_of_udc "$udc" >/dev/null ||
        fail "gadget $name ($kind): the kernel made no disk for it in 30 s; $(cat "$CHECK_OUT/$name.err" 2>/dev/null)"
    disk="$(disk_of_udc "$udc")"
    GADGET_BLOCK="/dev/$disk"
    GADGET_SG="/dev/$(ls /sys/block/"$disk"/device/scsi_generic/ 2>/dev/null | head -n1)"
    wait_for 5 test -b "$GADGET_BLOCK" -a -c "$GADGET_SG" || fail "gadget $name: no nodes $GADGET_BLOCK and $GADGET_SG"
}

# The unplug: the controller lets go of the gadget, the host sees it leave.
gadget_unplug() {
    echo "" >"/sys/kernel/config/usb_gadget/rig-$1/UDC" 2>/dev/null
}

# gadget_replug NAME [UDC]: the same gadget back on the bus (its program kept running).
gadget_replug() {
    echo "${2:-dummy_udc.0}" >"/sys/kernel/config/usb_gadget/rig-$1/UDC"
}

# gadget_replug_disk NAME [UDC]: plugs gadget NAME in again until the kernel
# has made its disk, three tries of 30 s. After a bouncing cable or under a
# storm of events the emulated controller sometimes gives up enumerating a
# plug ("device not accepting address", error -71) and waits for the next
# one, as a real hub does; a check that needs the disk plugs again, and says so.
gadget_replug_disk() {
    local try
    for try in 1 2 3; do
        gadget_replug "$1" "${2:-dummy_udc.0}"
        wait_for 30 disk_of_serial "${GADGET_SERIAL[$1]}" >/dev/null && return 0
        note "gadget $1: the kernel made no disk for plug $try in 30 s; plugged again"
        gadget_unplug "$1"
        sleep 1
    done
    return 1
}

# gadget_faults NAME [RULE...]: the gadget's fault rules from now on (none
# clears them); one rule is "<command block prefix, hex> <fault> [<times>]",
# the faults as rig_gadget.cpp's head lists them. Written whole, so the
# gadget never reads half a file.
gadget_faults() {
    local name="$1"
    shift
    printf '%s\n' "$@" >"$CHECK_OUT/$name.faults.new"
    mv "$CHECK_OUT/$name.faults.new" "$CHECK_OUT/$name.faults"
}

# gadget_count NAME PATTERN: lines of the gadget's log matching the extended regex.
gadget_count() { grep -Ec -- "$2" "$CHECK_OUT/$1.log" 2>/dev/null; }
# Date-and-time blocks gadget NAME received.
blocks() { gadget_count "$1" ' cdb=F0FF01'; }

# gadget_fault_ticks NAME RULE [STATUS]: puts the one fault RULE in place
# (it stays) and waits until it struck twice more after the first time;
# the program's lines meanwhile must show STATUS (when given) and never
# "Succeed".
gadget_fault_ticks() {
    local name="$1" rule="$2" status="${3:-}" prefix kind lines n
    prefix=${rule%% *} kind=${rule#* }
    kind=${kind%%[= ]*}
    gadget_faults "$name" "$rule"
    wait_for 30 eval '[ "$(gadget_count "$name" "cdb=$prefix.* fault=$kind")" -ge 1 ]' || fail "$rule: the unit was not asked"
    lines=$(grep -c . "$CHECK_OUT/dorv.out")
    n=$(gadget_count "$name" "cdb=$prefix.* fault=$kind")
    wait_for 30 eval '[ "$(gadget_count "$name" "cdb=$prefix.* fault=$kind")" -ge $((n + 2)) ]' || fail "$rule: no more ticks"
    tail -n +$((lines + 2)) "$CHECK_OUT/dorv.out" | grep -q Succeed && fail "$rule: \"Succeed\""
    [ -z "$status" ] || tail -n +$((lines + 2)) "$CHECK_OUT/dorv.out" | grep -q "$status" ||
        fail "$rule: no \"$status\": $(tail -n2 "$CHECK_OUT/dorv.out")"
}

# Unplugs, ends the program and removes the gadget's configfs folders.
gadget_remove() {
    local name="$1" g="/sys/kernel/config/usb_gadget/rig-$1"
    [ -d "$g" ] || return 0
    gadget_unplug "$name"
    if [ -n "${GADGET_PID[$name]:-}" ]; then
        kill "${GADGET_PID[$name]}" 2>/dev/null
        wait "${GADGET_PID[$name]}" 2>/dev/null
    fi
    umount "/run/rig-ffs/$name" 2>/dev/null
    rm -f "$g/configs/c.1/ffs.$name"
    rmdir "$g/configs/c.1/strings/0x409" 2>/dev/null
    rmdir "$g/configs/c.1" "$g/functions/ffs.$name" "$g/strings/0x409" "$g" 2>/dev/null
}

# Command blocks of a gadget's log whose hex starts with $2, one per line.
gadget_commands() {
    grep -o "cdb=$2[0-9A-F]*" "$CHECK_OUT/$1.log" 2>/dev/null | cut -d= -f2
}

# as_user UID COMMAND...: runs COMMAND as that user and group, with no
# supplementary groups and no capabilities.
as_user() {
    local uid="$1"
    shift
    setpriv --reuid="$uid" --regid="$uid" --clear-groups --inh-caps=-all --bounding-set=-all -- "$@"
}

# --- the program -------------------------------------------------------------
# dorv_start [DORV options...]: the console form with the check's setting
# file ($CHECK_OUT/DORV.ini, written with the defaults unless the check wrote
# one); output in $CHECK_OUT/dorv.out. Sets DORV_PID.
# With DORV_USER=UID set, it runs as that user and group with no
# supplementary groups and no capabilities.
dorv_start() {
    local as=()
    [ -f "$CHECK_OUT/DORV.ini" ] || printf '[AppConfig]\nShow=1\nSendDateTimeCycle=1000\n' >"$CHECK_OUT/DORV.ini"
    [ -n "${DORV_USER:-}" ] && as=(as_user "$DORV_USER")
    bg_start "${as[@]}" "$DORV" --console --config "$CHECK_OUT/DORV.ini" "$@" >"$CHECK_OUT/dorv.out" 2>&1
    DORV_PID=$BG_PID
}

dorv_says() { grep -q -- "$1" "$CHECK_OUT/dorv.out"; }

# Waits up to $1 seconds for a "Succeed" among the lines the program
# prints from now on.
dorv_succeeds_again() {
    local lines
    lines=$(grep -c . "$CHECK_OUT/dorv.out")
    wait_for "$1" eval 'tail -n +$((lines + 1)) "$CHECK_OUT/dorv.out" | grep -q Succeed'
}

# Ends the program (if it still runs); its exit status in DORV_STATUS.
dorv_stop() {
    kill "$DORV_PID" 2>/dev/null
    wait "$DORV_PID" 2>/dev/null
    DORV_STATUS=$?
}

dorv_running() { kill -0 "$DORV_PID" 2>/dev/null; }

# process_facts PID: open descriptors (the fewest of five looks a tenth of a
# second apart: a refresh holds one open for a moment), resident KiB and
# anonymous KiB. The page tables' count (smaps_rollup), not VmRSS, which the
# kernel updates only now and then and which can read half the real figure.
process_facts() {
    local fds=999 n i
    for i in 1 2 3 4 5; do
        n=$(ls "/proc/$1/fd" | wc -l)
        [ "$n" -lt "$fds" ] && fds=$n
        sleep 0.1
    done
    echo "$fds $(awk '/^Rss:/ { r = $2 } /^Anonymous:/ { a = $2 } END { print r, a }' "/proc/$1/smaps_rollup")"
}

# memory_flat WHAT FD0 ANON0 FD1 ANON1: fails when the descriptors changed or
# the anonymous memory grew by more than the bounded tables of a long run
# can hold (512 KiB: a leak of a kilobyte an event shows within the run).
memory_flat() {
    [ "$4" = "$2" ] || fail "$1: the descriptors went from $2 to $4"
    [ $(($5 - $3)) -le 512 ] || fail "$1: anonymous memory grew from $3 to $5 KiB"
}

# Waits up to $1 seconds for the program to end by itself; its exit status in
# DORV_STATUS. Fails when it still runs.
dorv_wait_exit() {
    wait_for "$1" eval '! dorv_running' || return 1
    wait "$DORV_PID" 2>/dev/null
    DORV_STATUS=$?
}

# The rig's driver of the library's standard-disk and HID agents.
AGENT="$BUILD/rig/rig_agent"
HIDDEV="$BUILD/rig/rig_hid"

# For each date-and-time block of gadget $1: how late it arrived after the
# turn of the second it carries, in milliseconds (local time, as sent).
gadget_lateness_ms() {
    local at cdb dir len status done dt carried
    grep ' cdb=F0FF01' "$CHECK_OUT/$1.log" | while read -r at cdb dir len status done dt; do
        carried=$(date -d "$(echo "${dt#datetime=}" | tr T ' ')" +%s) || continue
        awk -v a="$at" -v c="$carried" 'BEGIN { printf "%.0f\n", (a - c) * 1000 }'
    done
}

# --- udev ------------------------------------------------------------------------
# udev_start [RULE FILES...]: the guest's udevd, with these rule files added
# in /run/udev/rules.d (udev reads it beside /etc and /lib; the host's root
# is read-only); the present devices of the kinds the rig deals in (USB,
# SCSI, block, sg, HID, misc) announced again and settled.
udev_start() {
    mkdir -p /run/udev/rules.d
    [ $# -eq 0 ] || cp "$@" /run/udev/rules.d/
    /lib/systemd/systemd-udevd --daemon || return 1
    RIG_UDEVD=1
    local s match=()
    for s in usb scsi scsi_disk scsi_generic block bsg hid hidraw misc; do match+=(--subsystem-match="$s"); done
    udevadm trigger --action=add "${match[@]}" && udevadm settle -t 30
}

# Ends udevd and removes /run/udev: a program started later must not take
# its control socket for a running udevd.
udev_stop() {
    [ -n "${RIG_UDEVD:-}" ] || return 0
    udevadm control --exit 2>/dev/null
    rm -rf /run/udev
    RIG_UDEVD=
}

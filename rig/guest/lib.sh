# Helpers for the rig's checks (sourced by run-checks; bash). A check is a
# script in rig/checks/ that exits non-zero (or calls fail) when something
# is wrong. It writes what it keeps into $CHECK_OUT; lines of its output
# that start with "note:" are shown in the summary (figures, for example).

BUILD="${DORV_BUILD_DIR:?}"
DORV="$BUILD/platform/startup/DORV"
GADGET="$BUILD/rig/rig_gadget"
RIG_PIDS=()

fail() {
    echo "FAIL: $*"
    exit 1
}
note() { echo "note: $*"; }

# Waits up to $1 seconds (decimals allowed) for the command after it to succeed.
wait_for() {
    local limit="$1" end
    shift
    end=$(awk -v l="$limit" -v n="$(date +%s.%N)" 'BEGIN { printf "%.3f", n + l }')
    until "$@"; do
        if awk -v e="$end" -v n="$(date +%s.%N)" 'BEGIN { exit !(n > e) }'; then return 1; fi
        sleep 0.05
    done
}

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
    return 0
}

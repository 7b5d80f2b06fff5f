# The docking station (sourced after lib.sh, by the dock check and by
# bench/dock.sh): N cameras, each on its own emulated controller, and three
# senders run on them in turn:
#   floor  one rig_floor per camera, started together (the date block alone)
#   one    one DORV with AllCameras=1
#   each   one DORV per camera with --device, as the packaged service runs
# all with the ticks aligned to the second. Camera i is gadget cam$i.
FLOOR="$BUILD/rig/rig_floor"
DOCK_SG=()
DOCK_PIDS=()

dock_serial() { printf 'DV2010030200%04d' "$1"; }

# dock_plug N: cameras 0 to N-1 plugged (those plugged already stay).
dock_plug() {
    local n=$1 i
    [ -e "/sys/class/udc/dummy_udc.$((n - 1))" ] ||
        fail "$n cameras need $n emulated controllers; the guest has $(ls /sys/class/udc | wc -l) (DORV_RIG_UDCS)"
    for ((i = ${#DOCK_SG[@]}; i < n; ++i)); do
        gadget_plug "cam$i" camera "dummy_udc.$i" --serial "$(dock_serial "$i")"
        DOCK_SG[i]=$GADGET_SG
    done
}

# dock_start SHAPE N: starts the sender(s); their pids in DOCK_PIDS.
dock_start() {
    local shape=$1 n=$2 i ini="$CHECK_OUT/dock.ini"
    DOCK_PIDS=()
    printf '[AppConfig]\nShow=1\nSendDateTimeCycle=1000\nAlignToSecond=1\n' >"$ini"
    case "$shape" in
    floor)
        for ((i = 0; i < n; ++i)); do
            bg_start "$FLOOR" --device "${DOCK_SG[i]}" >>"$CHECK_OUT/floor.out" 2>&1
            DOCK_PIDS+=("$BG_PID")
        done
        ;;
    one)
        printf 'AllCameras=1\n' >>"$ini"
        mkdir -p -m 700 "$CHECK_OUT/lock-one"
        DORV_LOCK_DIR="$CHECK_OUT/lock-one" bg_start "$DORV" --console --config "$ini" >"$CHECK_OUT/one-$n.out" 2>&1
        DOCK_PIDS+=("$BG_PID")
        ;;
    each)
        # Each copy its own lock folder, as each service instance runs as its own user.
        for ((i = 0; i < n; ++i)); do
            mkdir -p -m 700 "$CHECK_OUT/lock-$i"
            DORV_LOCK_DIR="$CHECK_OUT/lock-$i" bg_start "$DORV" --console --config "$ini" --device "${DOCK_SG[i]}" \
                >"$CHECK_OUT/each-$n-$i.out" 2>&1
            DOCK_PIDS+=("$BG_PID")
        done
        ;;
    *) fail "no dock shape '$shape'" ;;
    esac
}

dock_stop() {
    local pid
    for pid in "${DOCK_PIDS[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${DOCK_PIDS[@]}"; do wait "$pid" 2>/dev/null; done
    DOCK_PIDS=()
}

# Processor time (user and system, clock ticks) of the senders, summed.
dock_ticks() {
    local pid sum=0 t
    for pid in "${DOCK_PIDS[@]}"; do
        t=$(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$pid/stat" 2>/dev/null) || t=0
        sum=$((sum + ${t:-0}))
    done
    echo "$sum"
}

# Resident KiB of the senders, summed.
dock_rss() {
    local pid sum=0 r
    for pid in "${DOCK_PIDS[@]}"; do
        r=$(awk '/^Rss:/ { print $2 }' "/proc/$pid/smaps_rollup" 2>/dev/null) || r=0
        sum=$((sum + ${r:-0}))
    done
    echo "$sum"
}

# dock_blocks_each N COUNT: whether every camera has at least COUNT
# date-and-time blocks in its log.
dock_blocks_each() {
    local i
    for ((i = 0; i < $1; ++i)); do
        [ "$(gadget_count "cam$i" ' cdb=F0FF01')" -ge "$2" ] || return 1
    done
}

# dock_lateness CAM FROM TO: "arrival lateness_ms" of each date-and-time block
# of the camera that arrived between the two wall-clock times (s.us).
dock_lateness() {
    local log="$CHECK_OUT/$1.log"
    grep ' cdb=F0FF01' "$log" | awk -v f="$2" -v t="$3" '$1 >= f && $1 < t' >"$CHECK_OUT/window.tmp"
    [ -s "$CHECK_OUT/window.tmp" ] || return 0
    sed 's/.* datetime=//; s/T/ /' "$CHECK_OUT/window.tmp" | date -f - +%s >"$CHECK_OUT/carried.tmp"
    cut -d' ' -f1 "$CHECK_OUT/window.tmp" | paste -d' ' - "$CHECK_OUT/carried.tmp" |
        awk '{ printf "%s %.1f\n", $1, ($1 - $2) * 1000 }'
}

# dock_measure SHAPE N SECONDS [FIRST]: runs SHAPE on N cameras; once every
# camera has FIRST blocks (default 2: the connection is behind), measures
# SECONDS from a half second. Appends one row to $CHECK_OUT/dock.rows:
#   shape n blocks/s(lowest camera) mean(best camera) mean(worst camera) max
#   cpu_ms_per_s_per_camera rss_kib_per_camera
# and the cameras' own figures to $CHECK_OUT/dock-SHAPE-N.cameras.
# Fails when a camera gets no block; a slow machine only waits longer.
dock_measure() {
    local shape=$1 n=$2 secs=$3 first=${4:-2} i t0 t1 c0 c1 rss hz out
    for ((i = 0; i < n; ++i)); do : >"$CHECK_OUT/cam$i.log"; done
    dock_start "$shape" "$n"
    wait_for 120 dock_blocks_each "$n" "$first" || {
        dock_stop
        fail "$shape, $n cameras: not every camera got $first date-and-time blocks in 120 s"
    }
    # From the middle of a second, so the window holds SECONDS turns.
    sleep "$(awk -v u="${EPOCHREALTIME#*.}" 'BEGIN { x = (1500000 - u) / 1e6; if (x >= 1) x -= 1; printf "%.6f", x }')"
    t0=$EPOCHREALTIME c0=$(dock_ticks)
    sleep "$secs"
    t1=$EPOCHREALTIME c1=$(dock_ticks) rss=$(dock_rss)
    dock_stop
    hz=$(getconf CLK_TCK)
    out="$CHECK_OUT/dock-$shape-$n.cameras"
    : >"$out"
    for ((i = 0; i < n; ++i)); do
        # Blocks a second: the blocks over the turns of the window.
        dock_lateness "cam$i" "$t0" "$t1" | awk -v c="$i" -v w="$(awk -v a="$t0" -v b="$t1" 'BEGIN { print int(b) - int(a) }')" '
            { s += $2; if (NR == 1 || $2 > m) m = $2 }
            END { printf "cam%d %.2f %.1f %.1f\n", c, NR / w, NR ? s / NR : -1, NR ? m : -1 }' >>"$out"
    done
    awk -v shape="$shape" -v n="$n" -v w="$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" \
        -v cpu="$((c1 - c0))" -v hz="$hz" -v rss="$rss" '
        { if (NR == 1 || $2 < bps) bps = $2
          if (NR == 1 || $3 < best) best = $3
          if (NR == 1 || $3 > worst) worst = $3
          if (NR == 1 || $4 > max) max = $4 }
        END { printf "%s %d %.2f %.1f %.1f %.1f %.2f %d\n", shape, n, bps, best, worst, max,
                     cpu * 1000 / hz / w / n, rss / n }' "$out" >>"$CHECK_OUT/dock.rows"
}

# dock_ticks_in_order CAM: every tick of the camera (the blocks from one
# date and time to the next) is INQUIRY, the challenge, the date and time.
dock_ticks_in_order() {
    awk '
        / cdb=/ { split($2, c, "="); cdb = c[2] }
        / cdb=/ && seen { tick = tick " " substr(cdb, 1, 4) }
        / cdb=F0FF01/ {
            if (seen && tick !~ /^ 12.. F0F0 F0FF$/) { print "unexpected tick:" tick; bad = 1 }
            seen = 1; tick = ""
        }
        END { exit bad }
    ' "$CHECK_OUT/$1.log"
}

# The rows as a table, the floor's row first for each count of cameras.
dock_table() {
    printf '| cameras | sender | blocks a second, lowest camera | mean error, best–worst camera (ms) | max error (ms) | CPU per camera (ms/s) | memory per camera (KiB) |\n'
    printf '|---|---|---|---|---|---|---|\n'
    awk '{ name = $1 == "floor" ? "floor (one sender per camera)" : $1 == "one" ? "DORV, one process, AllCameras=1" : "DORV, one copy per camera (--device)"
           printf "| %d | %s | %.2f | %.1f–%.1f | %.1f | %.2f | %d |\n", $2, name, $3, $4, $5, $6, $7, $8 }' "$CHECK_OUT/dock.rows"
}

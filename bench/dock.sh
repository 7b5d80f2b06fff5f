#!/usr/bin/env bash
# The docking station on the real stack, in one rig guest: 1, 4, 8 and 16
# emulated cameras on as many dummy_hcd controllers; for each count the
# floor (one rig_floor per camera, started together), DORV in one process
# with AllCameras=1 and one DORV per camera with --device, all aligned to the
# second. Per camera: blocks a second, the lateness of each block (its
# arrival in the camera minus the second it carries), processor time and
# resident memory. Prints a Markdown table; the cameras' own figures stay in
# OUT.
#
#   bench/dock.sh [OUT]        (default build-rig/dock-out)
#
# Environment: DOCK_CAMERAS (default "1 4 8 16"), DOCK_SECONDS (default 20)
# a window; DORV_BUILD_DIR (default build-rig/, with DORV and rig_programs
# built); the rig's own variables (DORV_RIG_ACCEL=kvm, DORV_RIG_SMP ...).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

if [ "${1:-}" = --guest ]; then
    # The rig's helpers are written for checks, which run without -e.
    set +eo pipefail
    # In the guest: lib.sh's helpers with the output folder as a check's.
    export CHECK_OUT="$RIG_OUT/dock" RIG="$ROOT/rig"
    mkdir -p "$CHECK_OUT"
    rm -f "$CHECK_OUT/dock.rows"
    # shellcheck source=../rig/guest/lib.sh
    . "$RIG/guest/lib.sh"
    trap rig_cleanup EXIT
    # shellcheck source=../rig/guest/dock.sh
    . "$RIG/guest/dock.sh"
    echo "dock: guest with $(nproc) processors, kernel $(uname -r)"
    for n in $DOCK_CAMERAS; do
        dock_plug "$n"
        for shape in floor one each; do
            dock_measure "$shape" "$n" "$DOCK_SECONDS"
            tail -n1 "$CHECK_OUT/dock.rows"
        done
    done
    dock_table >"$CHECK_OUT/dock.md"
    exit 0
fi

export DORV_BUILD_DIR="${DORV_BUILD_DIR:-$ROOT/build-rig}"
OUT="${1:-$DORV_BUILD_DIR/dock-out}"
for p in app/DORV rig/rig_gadget rig/rig_floor; do
    [ -x "$DORV_BUILD_DIR/$p" ] || { echo "dock.sh: no $DORV_BUILD_DIR/$p (build DORV and rig_programs)" >&2; exit 2; }
done
cameras="${DOCK_CAMERAS:-1 4 8 16}"
most=$(printf '%s\n' $cameras | sort -n | tail -n1)
mkdir -p "$OUT"
DORV_RIG_UDCS="$most" DORV_RIG_TIMEOUT="${DORV_RIG_TIMEOUT:-1800}" \
    "$ROOT/rig/rig.sh" run --out "$OUT" \
    env DOCK_CAMERAS="$cameras" DOCK_SECONDS="${DOCK_SECONDS:-20}" "$ROOT/bench/dock.sh" --guest
cat "$OUT/dock/dock.md"

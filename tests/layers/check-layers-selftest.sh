#!/usr/bin/env bash
# The layer check on a small tree of its own: it finds each include that
# runs up or across machines, and passes the ones that run down.
set -euo pipefail

check="${1:?usage: check-layers-selftest.sh CHECK_SCRIPT}"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

put() { mkdir -p "$tree/$(dirname "$1")"; printf '%s\n' "${@:2}" >"$tree/$1"; }
put app/main.cpp '#include "tavrel.h"' '#include "linuxbackend.h"'
put src/tavrel.h '#include "fwui.h"'
put lib_common/src/hid/lmhidprotocol.h '#pragma once'
put platform/framework/fwui.h '#include "sys.h"'
put platform/system/sys.h '#pragma once'
put platform/system/low.cpp '#include "sys.h"' '#include "fwui.h"'
put platform/linux/linuxbackend.h '#include "sys.h"'
put sim/simmachine.h '#include "sys.h"' '#include "hid/lmhidprotocol.h"' '#include "linuxbackend.h"' '#include <vector>'

set +e
out=$("$check" "$tree")
status=$?
set -e
expected='platform/system/low.cpp:2: "fwui.h" (platform/system includes platform/framework)
sim/simmachine.h:3: "linuxbackend.h" (sim includes platform/linux)'
got=$(grep -v 'includes checked' <<<"$out" | sort)
if [ "$status" -ne 1 ] || [ "$got" != "$expected" ]; then
    printf 'status %s, found:\n%s\nexpected:\n%s\n' "$status" "$got" "$expected" >&2
    exit 1
fi
echo "the check finds what runs up and passes what runs down"

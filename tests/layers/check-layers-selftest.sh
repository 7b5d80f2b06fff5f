#!/usr/bin/env bash
# The layer check on a small tree of its own: it finds each include that
# runs up or across machines and each include inside a folder's circle, and
# passes the ones that run down, the application object and a plain chain.
set -euo pipefail

check="${1:?usage: check-layers-selftest.sh CHECK_SCRIPT}"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

put() { mkdir -p "$tree/$(dirname "$1")"; printf '%s\n' "${@:2}" >"$tree/$1"; }
put app/main.cpp '#include "tavrel.h"' '#include "linuxbackend.h"'
put src/tavrel.h '#include "fwuibackend.h"'
put src/dlg.cpp '#include "dlg.h"' '#include "modes.h"'
put src/dlg.h '#pragma once'
put src/modes.cpp '#include "handler.h"'
put src/modes.h '#pragma once'
put src/handler.h '#include "dlg.h"'
put src/res.cpp '#include "dlg.h"'
put src/exeproject/tavrel/tavrel/tavrel.cpp '#include "tavrel.h"' '#include "tavreldlg.h"'
put src/exeproject/tavrel/tavrel/tavrel.h '#pragma once'
put src/exeproject/tavrel/tavrel/tavreldlg.cpp '#include "tavreldlg.h"' '#include "tavrel.h"' '#include "time.h"'
put src/exeproject/tavrel/tavrel/tavreldlg.h '#pragma once'
put src/exeproject/tavrel/tavrel/time.h '#pragma once'
put lib_common/src/hid/lmhidprotocol.h '#pragma once'
put platform/framework/fwuibackend.h '#include "sys.h"'
put platform/system/sys.h '#pragma once'
put platform/system/low.cpp '#include "sys.h"' '#include "fwuibackend.h"'
put platform/linux/linuxbackend.h '#include "sys.h"'
put sim/simmachine.h '#include "sys.h"' '#include "hid/lmhidprotocol.h"' '#include "linuxbackend.h"' '#include <vector>'

set +e
out=$("$check" "$tree")
status=$?
set -e
expected='platform/system/low.cpp:2: "fwuibackend.h" (platform/system includes platform/framework)
sim/simmachine.h:3: "linuxbackend.h" (sim includes platform/linux)
src/dlg.cpp:2: "modes.h" (include circle in src: dlg handler modes)
src/handler.h:1: "dlg.h" (include circle in src: dlg handler modes)
src/modes.cpp:1: "handler.h" (include circle in src: dlg handler modes)'
got=$(grep -v 'includes checked' <<<"$out" | sort)
if [ "$status" -ne 1 ] || [ "$got" != "$expected" ]; then
    printf 'status %s, found:\n%s\nexpected:\n%s\n' "$status" "$got" "$expected" >&2
    exit 1
fi
echo "the check finds what runs up and the circles, and passes what runs down"

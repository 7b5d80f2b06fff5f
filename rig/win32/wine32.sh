#!/usr/bin/env bash
# The 32-bit Windows tree's tests under 32-bit Wine.
#
#   rig/win32/wine32.sh tree                     fetch Debian's 32-bit Wine and unpack it
#                                                once into the rig's cache; prints its folder
#   rig/win32/wine32.sh test BUILD EXE VERSION   run BUILD's CTest programs and check EXE
#                                                (the archive's DORV.exe) under 32-bit Wine
#
# Where the tests run: on this machine when its own 32-bit Wine runs
# (/usr/lib/wine/wine, Debian's wine32:i386, starts: the kernel runs i386
# programs and the package is installed); otherwise in the rig's guest
# (Debian's kernel in QEMU, which runs i386 programs), with the cached i386
# tree laid over /usr. DORV_WIN32_WINE=host or guest forces one.
#
# The i386 tree is never installed here: with wine32:i386 installed,
# /usr/bin/wine picks the 32-bit loader for every program, which a kernel
# without i386 programs cannot start. Its packages are what apt would install
# for wine32:i386 at the version of the installed 64-bit Wine (the loaders
# share one wineserver), computed by apt with a configuration of its own
# (i386 lists, an empty status) so this machine's dpkg is not touched. The
# .debs and the tree are kept in the rig's cache, the tree keyed by the
# packages' versions.
#
# Environment: DORV_WIN32_ACCEL (tcg, or kvm to try it), DORV_WIN32_SMP,
# DORV_WIN32_MEM (guest CPUs and MiB) and DORV_WIN32_TIMEOUT (seconds one
# guest run may take; the first, which makes the Wine prefix, is the longest).
set -euo pipefail

W32="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
RIG="$(dirname "$W32")"

say() { printf 'win32: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

# The rig's kernel folder; the cache is its parent.
kernel_dir() {
    [ -n "${KERNEL_DIR:-}" ] || KERNEL_DIR="$("$RIG/rig.sh" prepare | head -n1)"
    [ -d "$KERNEL_DIR" ] || die "the rig did not prepare its kernel"
    CACHE="$(dirname "$KERNEL_DIR")"
}

apt_i386() {
    local dir="$CACHE/wine32-apt"
    apt-get -q -o APT::Architecture=i386 -o APT::Architectures=i386 \
        -o Dir::State::Lists="$dir/lists" -o Dir::State::status="$dir/status" \
        -o Dir::Cache="$dir/cache" -o Dir::Cache::Archives="$dir/debs" \
        -o Debug::NoLocking=1 -o APT::Install-Recommends=0 -o APT::Get::List-Cleanup=0 "$@" </dev/null
}

# Prints the .deb file names of the closure, sorted: apt's plan for
# installing wine32:i386 at version $1 on an empty system.
closure() {
    apt_i386 -s install "wine32=$1" 2>/dev/null |
        sed -n 's/^Inst \([^ ]*\) (\([^ ]*\) [^[]*\[\([a-z0-9]*\)\]).*$/\1_\2_\3.deb/p' | sed 's/:/%3a/g' | sort
}

make_tree() {
    local dir="$CACHE/wine32-apt" want debs key tree stage f lock
    command -v dpkg-query >/dev/null && command -v apt-get >/dev/null ||
        die "the 32-bit Wine tree is made from Debian's packages: no dpkg or apt here"
    want="$(dpkg-query -W -f='${Version}' wine64 2>/dev/null)" ||
        die "the 64-bit Wine (package wine64) is not installed"
    mkdir -p "$dir/lists/partial" "$dir/cache" "$dir/debs/partial"
    exec {lock}>"$CACHE/.wine32.lock"
    flock "$lock"
    : >"$dir/status"
    # The lists are fetched again once a day; without a network the last
    # ones serve.
    if [ -z "$(find "$dir/lists" -maxdepth 1 -name '*_Packages*' -mmin -1440 2>/dev/null | head -n1)" ]; then
        apt_i386 update >&2 || say "apt-get update for i386 failed: using the lists at hand"
    fi
    debs="$(closure "$want")"
    if [ -z "$debs" ]; then
        # No lists or no such version: the newest tree made before serves.
        tree="$(ls -1dt "$CACHE"/wine32-*/.done 2>/dev/null | head -n1)"
        [ -n "$tree" ] || die "apt finds no wine32:i386 $want and the cache $CACHE holds no 32-bit Wine"
        say "apt finds no wine32:i386 $want: using $(dirname "$tree")"
        printf '%s\n' "$(dirname "$tree")"
        return
    fi
    key="$(printf '%s\n' "$debs" | sha256sum | cut -c1-16)"
    tree="$CACHE/wine32-$key"
    if [ ! -e "$tree/.done" ]; then
        say "fetching wine32:i386 $want and its i386 dependencies ($(printf '%s\n' "$debs" | wc -l) packages)"
        apt_i386 -y --download-only install "wine32=$want" >&2 || die "apt-get could not download wine32:i386 $want"
        stage="$CACHE/wine32-unpack.$$"
        rm -rf "$stage" && mkdir -p "$stage"
        for f in $debs; do
            [ -f "$dir/debs/$f" ] || die "apt-get did not leave $f in $dir/debs"
            dpkg-deb -x "$dir/debs/$f" "$stage/all"
        done
        lay_out_tree "$stage/all" "$stage/usr"
        rm -rf "$stage/all" "$tree"
        mkdir -p "$tree"
        mv "$stage/usr" "$tree/usr"
        printf '%s\n' "$debs" >"$tree/packages"
        rm -rf "$stage"
        touch "$tree/.done"
        # Older trees and packages no longer in the closure go.
        for f in "$CACHE"/wine32-*/.done; do
            [ "$(dirname "$f")" = "$tree" ] || rm -rf "$(dirname "$f")"
        done
        for f in "$dir"/debs/*.deb; do
            grep -qxF "$(basename "$f")" "$tree/packages" || rm -f "$f"
        done
    fi
    printf '%s\n' "$tree"
}

# Only what a 64-bit system lacks is kept: the i386 libraries, the i386
# dynamic loader and the 32-bit Wine loader. The guest lays the tree over
# /usr above the host's own, so nothing else may shadow the host's files.
lay_out_tree() {
    local all="$1" usr="$2" in out arch
    mkdir -p "$usr/lib/wine"
    # The packages still ship /lib; on a merged system it is /usr/lib.
    cp -a "$all/usr/lib/i386-linux-gnu" "$usr/lib/"
    [ ! -d "$all/lib/i386-linux-gnu" ] || cp -a "$all/lib/i386-linux-gnu/." "$usr/lib/i386-linux-gnu/"
    cp -a "$all/lib/ld-linux.so.2" "$usr/lib/ld-linux.so.2"
    cp -a "$all/usr/lib/wine/wine" "$usr/lib/wine/wine"
    # What libwine's post-install step makes: zlib from the MinGW build,
    # marked as one of Wine's built-in DLLs (the marker follows the DOS
    # header, at byte 64).
    for arch in i686:i386 x86_64:x86_64; do
        in="$all/usr/${arch%%:*}-w64-mingw32/lib/zlib1.dll"
        out="$usr/lib/i386-linux-gnu/wine/${arch#*:}-windows/zlib1.dll"
        [ -f "$in" ] || die "no $in in the packages (libz-mingw-w64)"
        { head -c 64 "$in"; printf 'Wine builtin DLL'; head -c 16 /dev/zero; tail -c +97 "$in"; } >"$out"
    done
}

# Unpacks the prefix a guest made into the cache.
keep_prefix() {
    local tar="$1" prefix="$2" lock f
    exec {lock}>"$CACHE/.wine32.lock"
    flock "$lock"
    if [ ! -e "$prefix/.done" ]; then
        rm -rf "$prefix.tmp" "$prefix" && mkdir -p "$prefix.tmp"
        tar -C "$prefix.tmp" -xf "$tar" && mv "$prefix.tmp" "$prefix" && touch "$prefix/.done" ||
            { say "the new Wine prefix could not be kept"; rm -rf "$prefix.tmp" "$prefix"; }
        # Prefixes made by older session code go.
        for f in "$(dirname "$prefix")"/prefix-*; do
            [ "$f" = "$prefix" ] || rm -rf "$f"
        done
    fi
    rm -f "$tar"
}

# This machine's own 32-bit Wine starts.
host_runs_wine32() {
    [ -x /usr/lib/wine/wine ] && /usr/lib/wine/wine --version </dev/null >/dev/null 2>&1
}

run_tests() {
    local build="$1" exe="$2" version="$3" out where="${DORV_WIN32_WINE:-}" smp
    out="$build/wine32-out"
    rm -rf "$out" && mkdir -p "$out"
    if [ -z "$where" ]; then
        if host_runs_wine32; then where=host; else where=guest; fi
    fi
    case "$where" in
    host)
        say "running under this machine's 32-bit Wine"
        "$W32/run-tests" "$build" "$exe" "$version" "$out"
        ;;
    guest)
        kernel_dir
        local tree prefix
        tree="$(make_tree)"
        # A new prefix costs minutes of emulated Wine start-up: the first run
        # keeps it, made by the session code of this checkout.
        prefix="$tree/prefix-$({ cat "$RIG/../cmake/wine-session.sh"; grep wine_session_start "$W32/run-tests"; } |
            sha256sum | cut -c1-16)"
        smp="${DORV_WIN32_SMP:-$(nproc)}"
        say "running under 32-bit Wine in the rig's guest ($smp CPUs, ${DORV_WIN32_ACCEL:-tcg})"
        [ -e "$prefix/.done" ] || say "no Wine prefix in the cache yet: making one (minutes)"
        # QEMU 7.2's emulated SMAP breaks the guest kernel on the return to
        # 32-bit code (iret): the CPU model leaves it out.
        local status=0
        DORV_BUILD_DIR="$build" \
            DORV_RIG_ACCEL="${DORV_WIN32_ACCEL:-tcg}" DORV_RIG_TCG_CPU=max,-smap \
            DORV_RIG_SMP="$smp" DORV_RIG_MEM="${DORV_WIN32_MEM:-4096}" DORV_RIG_TIMEOUT="${DORV_WIN32_TIMEOUT:-1800}" \
            "$RIG/rig.sh" run --out "$out" "$W32/guest" "$tree" "$prefix" "$KERNEL_DIR" "$build" "$exe" "$version" ||
            status=$?
        [ ! -s "$out/prefix.tar" ] || keep_prefix "$out/prefix.tar" "$prefix"
        return $status
        ;;
    *) die "DORV_WIN32_WINE is '$where': host or guest" ;;
    esac
}

case "${1:-}" in
tree) kernel_dir; make_tree ;;
test) shift; [ $# -eq 3 ] || die "test: BUILD EXE VERSION"; run_tests "$@" ;;
*) sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "${BASH_SOURCE[0]}"; exit 2 ;;
esac

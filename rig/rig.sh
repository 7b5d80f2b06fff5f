#!/usr/bin/env bash
# The real-kernel rig: boots Debian's stock kernel in QEMU with a busybox
# initramfs, shares this machine's root read-only over 9p, makes it the
# guest's root and runs a command there, so the host's build runs unchanged
# on a kernel with USB gadget, usb-storage, sg and uhid drivers.
#
#   rig/rig.sh prepare                 fetch and unpack the kernel, make the initramfs
#   rig/rig.sh run [--out DIR] CMD...  boot, run CMD in the guest, exit with its status
#   rig/rig.sh check [NAME...]         run the named checks of rig/checks
#                                      (all of them by default); their files stay
#                                      in DORV_RIG_OUT (default <build>/rig-out)
#   rig/rig.sh shell                   an interactive shell in the guest
#   rig/rig.sh systemd DIST            the service under a real systemd: a Debian 12
#                                      guest installs DIST's packages (rig/systemd/run)
#
# Environment: DORV_RIG_CACHE (default /var/cache/dorv-rig, or
# ~/.cache/dorv-rig without write access there) keeps the kernel between
# clones; DORV_BUILD_DIR names the build tree the checks use;
# DORV_RIG_TIMEOUT (seconds, default 480) bounds one guest run;
# DORV_RIG_SMP and DORV_RIG_MEM (default 2 CPUs, 1024 MiB) size the guest;
# DORV_RIG_UDCS (default 4) is its number of emulated USB device controllers;
# DORV_RIG_ACCEL=kvm uses KVM instead of TCG, and DORV_RIG_TCG_CPU (default max)
# is its CPU model under TCG.
set -euo pipefail

RIG="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(dirname "$RIG")"
# Without write access to /var/cache (not root), the user's cache folder.
CACHE="${DORV_RIG_CACHE:-}"
if [ -z "$CACHE" ]; then
    CACHE=/var/cache/dorv-rig
    if ! { [ -w "$CACHE" ] || { [ ! -e "$CACHE" ] && [ -w /var/cache ]; }; }; then
        CACHE="${XDG_CACHE_HOME:-$HOME/.cache}/dorv-rig"
    fi
fi
BUILD="${DORV_BUILD_DIR:-$ROOT/build}"
TIMEOUT="${DORV_RIG_TIMEOUT:-480}"

# What the guest loads, in order; everything else it needs is built in.
MODULES=(virtio_pci 9pnet_virtio 9p configfs dummy_hcd libcomposite usb_f_fs
         usb-storage sd_mod sg uhid hid-generic loop)
# Module parameters: emulated controllers for a camera and a stick at once,
# or for the dock check's four cameras (DORV_RIG_UDCS more, up to 32: the
# dock benchmark); no wait before usb-storage scans a new unit.
declare -A MODULE_PARAMS=([dummy_hcd]="num=${DORV_RIG_UDCS:-4}" [usb_storage]="delay_use=0")

say() { printf 'rig: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

# The versioned package linux-image-amd64 depends on, as apt knows it.
kernel_package() {
    apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}'
}

# Fetches linux-image-amd64's kernel package into the cache (never
# installed) and unpacks it once. Prints the kernel version.
fetch_kernel() {
    mkdir -p "$CACHE"
    local pkg version deb
    pkg="$(kernel_package)"
    if [ -z "$pkg" ]; then
        # A fresh machine has no package lists yet.
        apt-get update -q </dev/null >&2 || true
        pkg="$(kernel_package)"
    fi
    if [ -z "$pkg" ]; then
        # An apt without lists: use what the cache holds.
        version="$(ls -1 "$CACHE" 2>/dev/null | sed -n 's/^kernel-//p' | sort -V | tail -n1)"
        [ -n "$version" ] || die "apt knows no linux-image-amd64 and the cache $CACHE holds no kernel"
        printf '%s\n' "$version"
        return
    fi
    version="${pkg#linux-image-}"
    if [ ! -e "$CACHE/kernel-$version/.done" ]; then
        say "fetching $pkg into $CACHE"
        deb="$(ls -1 "$CACHE"/"${pkg}"_*.deb 2>/dev/null | head -n1 || true)"
        if [ -z "$deb" ]; then
            (cd "$CACHE" && { apt-get download -q "$pkg" </dev/null >&2 ||
                { apt-get update -q </dev/null >&2 && apt-get download -q "$pkg" </dev/null >&2; }; }) ||
                die "apt-get download $pkg failed"
            deb="$(ls -1 "$CACHE"/"${pkg}"_*.deb | head -n1)"
        fi
        local dir="$CACHE/kernel-$version" tmp="$CACHE/unpack.$$"
        rm -rf "$tmp" && mkdir -p "$tmp"
        dpkg-deb -x "$deb" "$tmp"
        depmod -b "$tmp" "$version"
        # QEMU boots the uncompressed ELF directly (PVH), which saves the
        # guest decompressing it under emulation.
        local z="$tmp/boot/vmlinuz-$version" off
        off="$(LC_ALL=C grep -obUaP '\xFD7zXZ\x00' "$z" | head -n1 | cut -d: -f1)"
        [ -n "$off" ] || die "no xz payload in $z"
        rm -rf "$dir" && mkdir -p "$dir"
        tail -c +$((off + 1)) "$z" | xz -dc --single-stream >"$dir/vmlinux"
        mv "$tmp/lib" "$dir/lib"
        cp "$tmp/boot/config-$version" "$dir/config"
        rm -rf "$tmp" "$deb"
        touch "$dir/.done"
    fi
    printf '%s\n' "$version"
}

# The initramfs: static busybox, the modules and their dependencies, /init.
make_initramfs() {
    local version="$1" dir="$CACHE/kernel-$1" stage out m line name key
    # Made again only when the init script or the module list changes.
    key="$( { cat "$RIG/guest/init"; printf '%s\n' "${MODULES[@]}" "${MODULE_PARAMS[@]}"; } | sha256sum | cut -c1-16)"
    out="$dir/initramfs-$key.cpio"
    if [ -s "$out" ]; then printf '%s\n' "$out"; return; fi
    rm -f "$dir"/initramfs-*.cpio
    stage="$(mktemp -d "${TMPDIR:-/tmp}/dorv-rig-initramfs.XXXXXX")"
    mkdir -p "$stage/bin" "$stage/modules" "$stage/proc" "$stage/sys" "$stage/dev" "$stage/newroot"
    [ -x /bin/busybox ] || die "busybox is not installed (package busybox-static)"
    file -L /bin/busybox 2>/dev/null | grep -q 'statically linked' ||
        die "/bin/busybox is not the static one (package busybox-static)"
    cp /bin/busybox "$stage/bin/busybox"
    : >"$stage/modules/load"
    for m in "${MODULES[@]}"; do
        modprobe -d "$dir" -S "$version" --show-depends "$m" 2>/dev/null | while read -r line; do
            case "$line" in
            insmod\ *)
                set -- $line
                name="$(basename "$2")"
                grep -q "^$name" "$stage/modules/load" && continue
                cp "$2" "$stage/modules/$name"
                local key="${name%.ko}"
                key="${key//-/_}"
                printf '%s %s\n' "$name" "${MODULE_PARAMS[$key]:-}" >>"$stage/modules/load"
                ;;
            esac
        done
        # Built-in modules print "builtin ..."; a missing one is an error.
        modprobe -d "$dir" -S "$version" --show-depends "$m" >/dev/null 2>&1 || die "module $m is not in kernel $version"
    done
    install -m 755 "$RIG/guest/init" "$stage/init"
    (cd "$stage" && find . | cpio -o -H newc --quiet) >"$out.tmp"
    mv "$out.tmp" "$out"
    rm -rf "$stage"
    printf '%s\n' "$out"
}

prepare() {
    local version
    mkdir -p "$CACHE"
    # Rig runs side by side share the cache: one of them fills it at a time.
    exec {lock}>"$CACHE/.prepare.lock"
    flock "$lock"
    version="$(fetch_kernel)"
    INITRAMFS="$(make_initramfs "$version")"
    KERNEL_DIR="$CACHE/kernel-$version"
    exec {lock}>&-
}

# Boots the guest. $1: the folder shared read-write as /run/rig (it holds the
# command and receives the status); $2: "batch" or "shell".
boot() {
    local out="$1" mode="$2" dir accel=(-accel tcg,thread=multi -cpu "${DORV_RIG_TCG_CPU:-max}") serial=(-serial stdio)
    prepare
    dir="$KERNEL_DIR"
    # KVM only when asked: some hosts offer a /dev/kvm that cannot emulate
    # what the guest kernel does (a nested PVM host fails on its first
    # locked cmpxchg16b), and TCG runs everywhere.
    if [ "${DORV_RIG_ACCEL:-tcg}" = kvm ]; then accel=(-accel kvm -cpu host); fi
    # Folders under the guest's scratch mounts (/tmp, /run, /var/tmp) are
    # bound back in; their names must not hold blanks or commas.
    local keep="$ROOT,$BUILD"
    [ -z "${RIG_DORV:-}" ] || keep="$keep,$(dirname "$RIG_DORV")"
    local cmdline="console=ttyS0 panic=-1 loglevel=4 rig.mode=$mode rig.stage2=$RIG/guest/stage2 rig.keep=$keep"
    [ "$mode" = shell ] || cmdline="$cmdline quiet"
    local qemu=(qemu-system-x86_64 -nodefaults -no-user-config -no-reboot -display none -monitor none
        "${accel[@]}" -smp "${DORV_RIG_SMP:-2}" -m "${DORV_RIG_MEM:-1024}" -M pc
        -kernel "$dir/vmlinux" -initrd "$INITRAMFS" -append "$cmdline"
        -virtfs "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap"
        -virtfs "local,path=$out,mount_tag=rigout,security_model=none,multidevs=remap"
        "${serial[@]}")
    if [ "$mode" = shell ]; then
        "${qemu[@]}"
    else
        timeout --foreground -k 5 "$TIMEOUT" "${qemu[@]}" </dev/null || true
    fi
}

# Runs a command in the guest (chrooted into this machine's root, in the
# current folder) and returns its exit status; 125 when the guest did not
# report one (it did not start, or it timed out).
run_in_guest() {
    local out="" keep=0
    if [ "${1:-}" = --out ]; then out="$2"; keep=1; shift 2; fi
    [ $# -gt 0 ] || die "run: no command"
    [ -n "$out" ] || out="$(mktemp -d "${TMPDIR:-/tmp}/dorv-rig.XXXXXX")"
    mkdir -p "$out"
    rm -f "$out/status"
    {
        printf 'cd %q || exit 125\n' "$PWD"
        printf 'export DORV_ROOT=%q DORV_BUILD_DIR=%q RIG_OUT=/run/rig\n' "$ROOT" "$BUILD"
        [ -z "${RIG_DORV:-}" ] || printf 'export RIG_DORV=%q\n' "$RIG_DORV"
        printf '%q ' "$@"
        printf '\n'
    } >"$out/cmd"
    local started=$SECONDS
    boot "$out" batch
    if [ ! -s "$out/status" ]; then
        say "the guest reported no status after $((SECONDS - started)) s: it did not start or did not finish (see above)"
        [ $keep -eq 1 ] || rm -rf "$out"
        return 125
    fi
    local rc
    rc="$(cat "$out/status")"
    [ $keep -eq 1 ] || rm -rf "$out"
    return "$rc"
}

case "${1:-}" in
prepare) prepare; printf '%s\n' "$KERNEL_DIR" "$INITRAMFS" ;;
run) shift; run_in_guest "$@" ;;
check) shift; run_in_guest --out "${DORV_RIG_OUT:-$BUILD/rig-out}" "$RIG/guest/run-checks" "$@" ;;
systemd) shift; exec "$RIG/systemd/run" "$@" ;;
shell)
    out="$(mktemp -d "${TMPDIR:-/tmp}/dorv-rig.XXXXXX")"
    printf 'cd %q\nexport DORV_ROOT=%q DORV_BUILD_DIR=%q RIG_OUT=/run/rig\n' "$ROOT" "$ROOT" "$BUILD" >"$out/cmd"
    boot "$out" shell
    rm -rf "$out"
    ;;
*) sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "${BASH_SOURCE[0]}"; exit 2 ;;
esac

#!/usr/bin/env bash
# Builds the systemd guest's disk: a Debian 12 root made by mmdebstrap from
# this machine's apt sources, with systemd as PID 1, udev, what the packages
# under test depend on, and the rig kernel's modules. Made once per content
# (package list, this script, kernel version) and kept in the rig's cache.
#
#   rig/systemd/image.sh CACHE KERNEL_DIR    prints the image's path
set -euo pipefail

CACHE="$1" KERNEL_DIR="$2"
version="${KERNEL_DIR##*/kernel-}"

# systemd as init, udev, users and groups, and the libraries the program
# links against; no network services and no clock synchronization.
PACKAGES=(systemd systemd-sysv udev libnss-systemd kmod passwd login util-linux
          libudev1 libstdc++6 libgcc-s1 libc6)

key="$( { cat "${BASH_SOURCE[0]}"; printf '%s\n' "${PACKAGES[@]}" "$version"; } | sha256sum | cut -c1-16)"
out="$CACHE/systemd-image-$key.ext4"
if [ -s "$out" ]; then printf '%s\n' "$out"; exit 0; fi

say() { printf 'rig: %s\n' "$*" >&2; }
say "building the systemd guest's image (once): $out"
tmp="$(mktemp -d "$CACHE/systemd-image.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
list="$(IFS=,; echo "${PACKAGES[*]}")"
# The sources this machine's apt uses, so the image gets what the host gets.
mirrors=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && grep -q '^[^#[:space:]]' "$f" && mirrors+=("$f")
done
mmdebstrap --quiet --mode=root --variant=apt --include="$list" \
    --customize-hook='echo dorv-guest >"$1/etc/hostname"' \
    --customize-hook='printf "/dev/vda / ext4 rw,noatime 0 1\n" >"$1/etc/fstab"' \
    --customize-hook='passwd --root "$1" -d root' \
    --customize-hook='mkdir -p "$1/host" "$1/rig"' \
    --customize-hook='ln -sf /lib/systemd/system/multi-user.target "$1/etc/systemd/system/default.target"' \
    --customize-hook='rm -f "$1"/etc/systemd/system/timers.target.wants/*' \
    bookworm "$tmp/root" "${mirrors[@]}" >&2
mkdir -p "$tmp/root/lib/modules"
cp -a "$KERNEL_DIR/lib/modules/$version" "$tmp/root/lib/modules/"
size=$(( $(du -sm "$tmp/root" | cut -f1) + 400 ))
# stdout is the image's path alone: mke2fs says "Creating regular file" even with -q.
mke2fs -q -t ext4 -L root -d "$tmp/root" "$tmp/image.ext4" "${size}M" >&2
mv "$tmp/image.ext4" "$out"
# Older images of other contents go.
find "$CACHE" -maxdepth 1 -name 'systemd-image-*.ext4' ! -path "$out" -delete
printf '%s\n' "$out"

#!/usr/bin/env bash
# Builds the test initramfs: the static busybox of the busybox-static package and ./init, as a
# gzip-compressed newc cpio archive at OUT. Made at test time, never kept in the repository.
#
#   tests/uefi/initramfs/build.sh OUT
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="${1:?usage: build.sh OUT}"
busybox="${BUSYBOX:-/bin/busybox}"
[ -x "$busybox" ] || { echo "initramfs: $busybox not found (scripts/install-deps.sh installs busybox-static)" >&2; exit 1; }
command -v cpio >/dev/null || { echo "initramfs: cpio not found (scripts/install-deps.sh installs it)" >&2; exit 1; }
tree="$(mktemp -d -t tollvane-initramfs.XXXXXX)"
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/bin" "$tree/dev" "$tree/proc" "$tree/sys"
cp "$busybox" "$tree/bin/busybox"
install -m 0755 "$here/init" "$tree/init"
(cd "$tree" && find . -mindepth 1 | LC_ALL=C sort | cpio -o -H newc --quiet -R 0:0) | gzip -9 -n >"$out.tmp"
mv "$out.tmp" "$out"

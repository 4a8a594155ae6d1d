#!/bin/bash
# Prints the wall time and peak memory tollvane-sim takes for large inputs of the shapes that
# once made it grow faster than the input: Boot Error Regions of 20 MiB (1 M empty blocks) and 256 MiB (the largest
# file `bert` reads) of many empty blocks, of one cleared block of many entries and of one large
# entry, each decoded as text and as JSON; and scenarios whose socket region runs 2 and 8 MiB
# past a window of 512 KiB, each read of it unclaimed.
#
# Usage: scripts/measure-input-bounds.sh [TOLLVANE_SIM]   (default build/default/tools/tollvane-sim/tollvane-sim)
# Needs /usr/bin/time (Debian's `time`). Writes its inputs to a temporary directory it removes.
set -euo pipefail

sim=${1:-build/default/tools/tollvane-sim/tollvane-sim}
[ -x "$sim" ] || { echo "measure-input-bounds: $sim is not an executable (build first)" >&2; exit 64; }
[ -x /usr/bin/time ] || { echo "measure-input-bounds: needs /usr/bin/time (apt-get install time)" >&2; exit 64; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# bytes OUT HEX...: writes the bytes given as two-digit hex numbers.
bytes() {
  local out=$1
  shift
  printf "$(printf '\\x%s' "$@")" >"$out"
}
# le32 N: N as four little-endian bytes, in the form `bytes` takes.
le32() { printf '%02x %02x %02x %02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
# repeat IN COUNT OUT: OUT holds IN COUNT times over.
repeat() {
  local in=$1 count=$2 out=$3 size
  size=$(stat -c %s "$in")
  cp "$in" "$out.unit"
  while [ $(($(stat -c %s "$out.unit") / size)) -lt "$count" ]; do
    cat "$out.unit" "$out.unit" >"$out.twice" && mv "$out.twice" "$out.unit"
  done
  head -c $((count * size)) "$out.unit" >"$out"
  rm -f "$out.unit"
}
# zeros N OUT
zeros() { head -c "$1" /dev/zero >"$2"; }

# empty-blocks SIZE OUT: blocks of status 0x1 (uncorrectable, no entry) without error data.
empty_blocks() {
  bytes "$work/block" $(le32 1) $(le32 0) $(le32 0) $(le32 0) $(le32 1)
  repeat "$work/block" $(($1 / 20)) "$2"
}
# cleared-entries SIZE OUT: one block an operating system has cleared, holding entries of
# revision 0x200 (64-byte header) without data.
cleared_entries() {
  local n=$((($1 - 20) / 64))
  bytes "$work/header" $(le32 0) $(le32 0) $(le32 0) $(le32 $((n * 64))) $(le32 1)
  bytes "$work/entry-head" 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 $(le32 1) 00 02
  zeros 42 "$work/entry-tail"
  cat "$work/entry-head" "$work/entry-tail" >"$work/entry"
  repeat "$work/entry" "$n" "$work/entries"
  cat "$work/header" "$work/entries" >"$2"
}
# one-entry SIZE OUT: one block holding one entry of revision 0x300 whose data fills the region.
one_entry() {
  local data=$(($1 - 20 - 72))
  bytes "$work/header" $(le32 0x11) $(le32 0) $(le32 0) $(le32 $((72 + data))) $(le32 1)
  bytes "$work/entry-head" 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 $(le32 1) 00 03 00 00 $(le32 "$data")
  zeros 44 "$work/entry-tail"
  zeros "$data" "$work/data"
  cat "$work/header" "$work/entry-head" "$work/entry-tail" "$work/data" >"$2"
}

# measure WHAT COMMAND...: one line of figures for COMMAND, its output thrown away.
measure() {
  local what=$1
  shift
  local code=0
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >"$work/out" 2>"$work/err" || code=$?
  read -r seconds kbytes < <(tail -n 1 "$work/time")
  printf '%-44s %8s s %8d MiB peak  %10d bytes out  exit %d\n' "$what" "$seconds" $((kbytes / 1024)) \
    "$(stat -c %s "$work/out")" "$code"
}

for size in $((20 * 1024 * 1024)) $((256 * 1024 * 1024)); do
  label=$([ "$size" -eq $((20 * 1024 * 1024)) ] && echo "20 MiB" || echo "256 MiB")
  for shape in empty_blocks cleared_entries one_entry; do
    "$shape" "$size" "$work/region.bin"
    measure "bert, $label of ${shape//_/ }" "$sim" bert "$work/region.bin"
    measure "bert --json, $label of ${shape//_/ }" "$sim" bert --json "$work/region.bin"
  done
done
rm -f "$work/region.bin" "$work/data" "$work/entries"

# A socket whose record region runs past its window: every read past the end is unclaimed.
for mib in 2 8; do
  cat >"$work/past-window.yaml" <<EOF
Description: "A region of $mib MiB behind a window of 512 KiB"
SystemInfo: {SocketPresentBitmap: 0x1}
FerrinHostData: {Sockets: {0: {TrelmBarBase: 0xC0000000}}}
Trelm:
  0:
    CrashlogCtrl: 0x2
    Capabilities: {0x100: {DiscoveryOffset: 0x1000, Entries: {0: {SizeInDwords: $((mib * 1024 * 1024 / 4))}}}}
Pmc: {Commands: {ON_ALL_RESET: {Mode: Done}}}
EOF
  measure "run --report, region $mib MiB past a window" "$sim" run "$work/past-window.yaml" --report "$work/report.json"
done

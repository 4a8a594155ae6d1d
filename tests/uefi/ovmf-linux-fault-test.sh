#!/usr/bin/env bash
# Shows that the Linux-against-bench comparison of ovmf-linux-test.sh can fail: scenarios/
# bert-linux.yaml is booted with one deliberate fault at a time, against the bench's prediction
# for the correct platform and companion, and the comparison must fail with the first
# difference shown:
#   - one byte of a CPU crash record, and then one of a chipset crash record, altered in the
#     description the firmware boots with (the record Linux reads is then not the one the bench
#     predicted);
#   - a companion built from a copy of the sources whose sections take their data 4 bytes into
#     each copy;
#   - a companion whose FRU text names the entry's number as its socket.
#
#   tests/uefi/ovmf-linux-fault-test.sh [DEFAULT_BUILD [UEFI_BUILD]]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
default_build="${1:-$root/build/default}"
uefi_build="${2:-$root/build/uefi}"
scenario="$root/scenarios/bert-linux.yaml"
region=firmware/Driver/Dxe/TollvaneBert/BootErrorRegion.cpp
work="$(mktemp -d -t tollvane-linux-faults.XXXXXX)"
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/uefi/faulty-build.sh
. "$root/tests/uefi/faulty-build.sh"
# shellcheck source=tests/uefi/compare.sh
. "$root/tests/uefi/compare.sh"
failed=0

# Runs the Linux test with the images of $1 (and the description edit $3, if any); the fault
# named $2 must be caught.
expect_caught() {
  local images="$1" name="$2" edit="${3:-}" output rc
  set +e
  output="$(OVMF_WORK="$work/run" OVMF_EDIT_DESCRIPTION="$edit" "$root/tests/uefi/ovmf-linux-test.sh" \
    "$default_build" "$images" "$scenario" 2>&1)"
  rc=$?
  set -e
  judge_fault "$name" "$rc" "$output"
}

# alter_dword PATTERN NAME FILE: the record DWORD NAME, which the scenario has once (PATTERN: its
# bytes as a grep -P pattern), planted in FILE with its low byte changed.
alter_dword() {
  local offsets
  offsets="$(LC_ALL=C grep -obUaP "$1" "$3" | cut -d: -f1)"
  if [ "$(wc -l <<<"$offsets")" != 1 ] || [ -z "$offsets" ]; then
    echo "alter_dword: $2 is not in $3 once" >&2; exit 1
  fi
  printf '\x01' | dd of="$3" bs=1 seek="$offsets" conv=notrunc status=none
}
alter_cpu_record_byte() { alter_dword '\x4B\x10\xC7\x5E' 0x5EC7104B "$1"; }
alter_chipset_record_byte() { alter_dword '\x7D\x5E\x19\xC4' 0xC4195E7D "$1"; }
export -f alter_dword alter_cpu_record_byte alter_chipset_record_byte
expect_caught "$uefi_build" "a CPU record byte altered" alter_cpu_record_byte
expect_caught "$uefi_build" "a chipset record byte altered" alter_chipset_record_byte

# name | exact line as it stands in the companion's region source | the faulty line
faults=(
  "section data taken 4 bytes into the copy|      CopyMem(Bytes + At, reinterpret_cast<CONST VOID *>(static_cast<UINTN>(Copy->BufferAddress)),|      CopyMem(Bytes + At, reinterpret_cast<CONST VOID *>(static_cast<UINTN>(Copy->BufferAddress + 4)),"
  "FRU text naming the entry as the socket|    Append(Text, &At, nullptr, Index / MAX_CPU_CRASHLOG_REGIONS);|    Append(Text, &At, nullptr, Index % MAX_CPU_CRASHLOG_REGIONS);"
)
for fault in "${faults[@]}"; do
  IFS='|' read -r name line faulty <<<"$fault"
  if ! reason="$(faulty_build "$work" "$region" "$line" "$faulty" tollvanebert_efi)"; then
    echo "FAULT NOT APPLIED ($name): $reason"; failed=1; continue
  fi
  mkdir -p "$work/image"
  cp "$uefi_build/Tollvane.efi" "$uefi_build/TollvaneHarness.efi" "$work/image/"
  cp "$work/src/build/uefi/TollvaneBert.efi" "$work/image/TollvaneBert.efi"
  expect_caught "$work/image" "$name"
done

[ $failed -eq 0 ] && echo "ovmf-linux-fault-test: every deliberate fault was caught"
exit $failed

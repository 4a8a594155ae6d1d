#!/usr/bin/env bash
# Shows that the dispatched comparison of tests/edk2/ovmf-dispatch-test.sh can fail: the
# description handed to the dispatch OVMF is spoilt one way at a time, so that the platform the
# dispatched driver meets is not the bench's, and the comparison must fail with the first
# difference shown. Then a description of another version, which the platform module must
# refuse before playing it, and a boot without any description, where it must refuse and the
# core hold both drivers back.
#
#   tests/edk2/ovmf-dispatch-fault-test.sh [DEFAULT_BUILD [FIRMWARE]]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=tests/uefi/compare.sh
. "$root/tests/uefi/compare.sh"
default_build="${1:-$root/build/default}"
firmware="${2:-$root/build/edk2/OVMF-Tollvane.fd}"
work="$(mktemp -d -t tollvane-dispatch-faults.XXXXXX)"
trap 'rm -rf "$work"' EXIT
edit="$root/tests/edk2/edit-description.py"
# name | scenario | section type, field offset, width, value (sim/export/PlatformDescription.h)
faults=(
  "the debug level selector at 0 (TVP_PCD.DebugLevelSelect)|default|5 0 8 0"
  "the first socket register reads another value (TVP_CSR.Value)|cpu-crash-registers|7 8 4 0x5A5A5A5A"
)
failed=0
for fault in "${faults[@]}"; do
  IFS='|' read -r name scenario field <<<"$fault"
  set +e
  # (the command is split into words where it is run; the file is its last argument)
  output="$(OVMF_WORK="$work/run" OVMF_EDIT_DESCRIPTION="$edit $field" \
    "$root/tests/edk2/ovmf-dispatch-test.sh" "$default_build" "$firmware" "$root/scenarios/$scenario.yaml" 2>&1)"
  rc=$?
  set -e
  judge_fault "$name" "$rc" "$output" ovmf-dispatch-test
done
# A description of another version: the platform module must refuse it before playing any of
# it, and end its run at once.
other_version() { printf '\x01' | dd of="$1" bs=1 seek=8 conv=notrunc status=none; }
export -f other_version
set +e
output="$(OVMF_WORK="$work/run" OVMF_EDIT_DESCRIPTION=other_version \
  "$root/tests/edk2/ovmf-dispatch-test.sh" "$default_build" "$firmware" "$root/scenarios/default.yaml" 2>&1)"
rc=$?
set -e
if [ $rc -ne 0 ] && grep -q 'a check of the platform module failed' <<<"$output" &&
  grep -q '^TVH verdict FAIL description: unsupported version' <<<"$output"; then
  echo "CAUGHT a description of another version: refused before it was played"
else
  echo "MISSED a description of another version (exit $rc)"
  echo "$output"
  failed=1
fi

# No description at all: the platform module must say so and hold both drivers back (the
# companion, started on OVMF's own PCD database, would stop the DEBUG firmware at its first
# setting lookup). The boot runs to the boot manager, where the core lists what it left.
mkdir -p "$work/none"
cp "$firmware" "$work/none/firmware.fd"
set +e
timeout "${OVMF_BOOT_TIMEOUT:-120}" "${QEMU:-qemu-system-x86_64}" -machine q35,accel=tcg -nodefaults -m 2G \
  -display none -net none -bios "$work/none/firmware.fd" -serial "file:$work/none/serial.raw" \
  -debugcon "file:$work/none/debug.raw" -global isa-debugcon.iobase=0x402 </dev/null >/dev/null 2>&1 &
pid=$!
for _ in $(seq 1 600); do
  grep -aq '\[Bds\]' "$work/none/debug.raw" 2>/dev/null && break
  kill -0 $pid 2>/dev/null || break
  sleep 0.2
done
kill $pid 2>/dev/null
wait $pid 2>/dev/null
set -e
tr -d '\r' <"$work/none/serial.raw" >"$work/none/serial.log"
tr -d '\r' <"$work/none/debug.raw" >"$work/none/debug.log"
guid() { awk -F= '/^ *FILE_GUID *=/ { gsub(/[ \r]/, "", $2); print toupper($2) }' "$root/$1"; }
held=1
for image in firmware/Driver/Dxe/Tollvane/Tollvane.inf firmware/Driver/Dxe/TollvaneBert/TollvaneBert.inf; do
  grep -qi "Driver $(guid "$image") was discovered but not loaded" "$work/none/debug.log" || held=0
done
if grep -q '^TVH verdict FAIL read-platform-description: no firmware configuration file' "$work/none/serial.log" &&
  grep -qx 'TVH done FAIL' "$work/none/serial.log" && [ $held -eq 1 ]; then
  echo "CAUGHT no description: the platform module refused, both drivers held back"
else
  echo "MISSED no description: the platform module's refusal or the held-back drivers are not in the logs"
  grep '^TVH ' "$work/none/serial.log" || true
  grep -i 'discovered but not loaded' "$work/none/debug.log" || true
  failed=1
fi
[ $failed -eq 0 ] || exit 1
echo "ovmf-dispatch-fault-test: every fault caught"

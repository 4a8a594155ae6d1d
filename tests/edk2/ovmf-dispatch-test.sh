#!/usr/bin/env bash
# The two drivers in OVMF's DXE firmware volume (scripts/edk2-build.sh ovmf), dispatched by the
# DXE core itself. Boots the firmware with no disk and reads the core's own log (the DEBUG build
# writes it to the debug console port): the companion must be loaded from the volume, since the
# ACPI table protocol it waits for is there; the driver must be found in the volume and held back
# by its dependency expression, since no module of this firmware publishes the register-access
# and system information protocols it waits for. The log is kept in the work directory.
#
#   tests/edk2/ovmf-dispatch-test.sh [FIRMWARE]      FIRMWARE: build/edk2/OVMF-Tollvane.fd
#
# OVMF_BOOT_TIMEOUT bounds the boot (seconds, default 120); OVMF_WORK is the work directory.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
firmware="${1:-$root/build/edk2/OVMF-Tollvane.fd}"
timeout_s="${OVMF_BOOT_TIMEOUT:-120}"
qemu="${QEMU:-qemu-system-x86_64}"
[ -f "$firmware" ] || { echo "ovmf-dispatch-test: missing $firmware (make edk2-ovmf builds it)" >&2; exit 1; }
work="${OVMF_WORK:-$(mktemp -d -t tollvane-dispatch.XXXXXX)}"
mkdir -p "$work"
log="$work/debug.log"
rm -f "$log"

# FILE_GUID of a module, from its .inf.
file_guid() { awk -F= '/^ *FILE_GUID *=/ { gsub(/[ \r]/, "", $2); print toupper($2) }' "$1"; }
driver_guid=$(file_guid "$root/firmware/Driver/Dxe/Tollvane/Tollvane.inf")
companion_guid=$(file_guid "$root/firmware/Driver/Dxe/TollvaneBert/TollvaneBert.inf")

# The test platform module (tests/edk2/DispatchPlatform) runs before both and writes their
# messages into the same log, each line prefixed "Tollvane: ".
#
# The core lists the drivers it found but could not dispatch once dispatching is over, just
# before the boot manager starts: the boot is stopped there.
cp "$firmware" "$work/firmware.fd"
"$qemu" -machine q35,accel=tcg -nodefaults -m 2G -display none -net none -serial none \
  -bios "$work/firmware.fd" -debugcon "file:$log" -global isa-debugcon.iobase=0x402 \
  </dev/null >"$work/qemu.out" 2>&1 &
qemu_pid=$!
trap 'kill "$qemu_pid" 2>/dev/null || true' EXIT
start=$(date +%s)
until grep -q '\[Bds\]' "$log" 2>/dev/null; do
  if ! kill -0 "$qemu_pid" 2>/dev/null; then
    echo "FAIL: QEMU stopped before the boot manager started (log: $log, QEMU: $work/qemu.out)"
    exit 1
  fi
  if [ $(($(date +%s) - start)) -ge "$timeout_s" ]; then
    echo "FAIL: the boot manager did not start within $timeout_s s (log: $log)"
    exit 1
  fi
  sleep 0.5
done
kill "$qemu_pid" 2>/dev/null || true
wait "$qemu_pid" 2>/dev/null || true
trap - EXIT
tr -d '\r' <"$log" >"$log.n" && mv "$log.n" "$log"

failures=0
check() {
  local what=$1
  shift
  if "$@"; then echo "PASS $what"; else echo "FAIL $what (log: $log)"; failures=$((failures + 1)); fi
}
check "the companion is loaded from the DXE volume" grep -qE '^Loading driver at .* TollvaneBert\.efi$' "$log"
check "the companion ran, through the platform module's protocols, and found no record copy" \
  grep -qx 'Tollvane: TollvaneBert: no crash-log record copy is published, no BERT' "$log"
check "the companion is not left over" bash -c "! grep -qi 'Driver $companion_guid was discovered but not loaded' '$log'"
check "the driver is in the DXE volume, held back by its dependency expression" \
  grep -qi "Driver $driver_guid was discovered but not loaded" "$log"
check "the driver is not loaded" bash -c "! grep -qE '^Loading driver at .* Tollvane\\.efi\$' '$log'"
[ $failures -eq 0 ] || exit 1
echo "ovmf-dispatch-test: passed, $(($(date +%s) - start)) s"

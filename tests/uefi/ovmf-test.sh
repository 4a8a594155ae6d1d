#!/usr/bin/env bash
# The driver in real UEFI firmware: every sample scenario that real firmware can host is
# exported by the bench (tollvane-sim export), played by the UEFI harness around Tollvane.efi
# under OVMF in QEMU, and the firmware's answer compared line by line with the bench's.
#
#   tests/uefi/ovmf-test.sh [DEFAULT_BUILD [UEFI_BUILD [SCENARIO...]]]
#
# DEFAULT_BUILD holds tools/tollvane-sim/tollvane-sim (build/default), UEFI_BUILD Tollvane.efi
# and TollvaneHarness.efi (build/uefi); DRIVER_IMAGES, when set, is the directory Tollvane.efi
# and TollvaneBert.efi come from instead (build/edk2: EDK II's build, docs/edk2.md); the scenarios
# default to scenarios/*.yaml. Each boot is
# bounded by OVMF_BOOT_TIMEOUT seconds (default 120). A scenario the firmware cannot host is
# listed with its reasons and skipped. The harness compares the driver's device accesses with the
# bench's as they happen; the first that differs is its "TVH mismatch" line, shown as the first
# difference. The work directory (kept,
# OVMF_WORK or a temporary one) holds per scenario the export, the FAT directory, the serial
# console (serial.log) and the two compared answers (expected.cmp, firmware.cmp). OVMF_EDIT_DESCRIPTION, when set, is a command
# run on each copy of platform.bin the firmware boots with (tests of the harness's checks).
# Exit status: 0 when every hosted scenario matches, 1 on the first mismatch or failed boot.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=tests/uefi/ovmf-boot.sh
. "$root/tests/uefi/ovmf-boot.sh"
default_build="${1:-$root/build/default}"
uefi_build="${2:-$root/build/uefi}"
shift $(( $# > 2 ? 2 : $# ))
scenarios=("$@")
if [ ${#scenarios[@]} -eq 0 ]; then
  scenarios=("$root"/scenarios/*.yaml)
fi

sim="$default_build/tools/tollvane-sim/tollvane-sim"
images="${DRIVER_IMAGES:-$uefi_build}"
driver="$images/Tollvane.efi"
harness="$uefi_build/TollvaneHarness.efi"
companion="$images/TollvaneBert.efi"
ovmf="${OVMF_FD:-/usr/share/ovmf/OVMF.fd}"
timeout_s="${OVMF_BOOT_TIMEOUT:-120}"
qemu="${QEMU:-qemu-system-x86_64}"
for f in "$sim" "$driver" "$harness" "$ovmf"; do
  [ -f "$f" ] || { echo "ovmf-test: missing $f" >&2; exit 1; }
done
command -v "$qemu" >/dev/null || { echo "ovmf-test: $qemu not found (scripts/install-deps.sh installs it)" >&2; exit 1; }
work="${OVMF_WORK:-$(mktemp -d -t tollvane-ovmf.XXXXXX)}"
mkdir -p "$work"
echo "ovmf-test: work directory $work"

# The form both answers are compared in: log lines, then assertion reports, then the rest;
# the addresses of the driver's own allocations and module data, and of the companion's Boot
# Error Region, masked.
normalise() {
  sed -E -e 's/(AllocateAddress : 0x)[0-9A-Fa-f]+/\1<address>/' \
         -e 's/(mCpuCrashLogProt = 0x|mVekCrashLogProt = 0x)[0-9A-Fa-f]+/\1<address>/' \
         -e 's/(Boot Error Region at 0x)[0-9A-Fa-f]+/\1<address>/' "$1" >"$1.n"
  { grep '^log ' "$1.n" || true; grep '^assert ' "$1.n" || true; grep -v -e '^log ' -e '^assert ' "$1.n" || true; } >"$2"
  rm -f "$1.n"
}

hosted=0
failed=0
unhostable=()
start_all=$(date +%s%N)
for scenario in "${scenarios[@]}"; do
  name="$(basename "$scenario" .yaml)"
  dir="$work/$name"
  rm -rf "$dir"
  set +e
  report="$("$sim" export "$scenario" "$dir" 2>&1)"
  rc=$?
  set -e
  if [ $rc -eq 4 ]; then
    unhostable+=("$report")
    continue
  elif [ $rc -ne 0 ]; then
    echo "FAIL $name: export failed (exit $rc)"; echo "$report"; failed=1; break
  fi
  esp="$dir/esp"
  mkdir -p "$esp/EFI/BOOT"
  cp "$harness" "$esp/EFI/BOOT/BOOTX64.EFI"
  cp "$driver" "$esp/Tollvane.efi"
  # The companion runs only when the description asks for it; without the image the harness's
  # load-companion check fails.
  if [ -f "$companion" ]; then cp "$companion" "$esp/TollvaneBert.efi"; fi
  cp "$dir/platform.bin" "$esp/platform.bin"
  # A test of the harness's own checks may spoil the description it boots with.
  if [ -n "${OVMF_EDIT_DESCRIPTION:-}" ]; then $OVMF_EDIT_DESCRIPTION "$esp/platform.bin"; fi
  boot_esp "$esp" "$dir" "$(cat "$dir/qemu-cpu.txt")"
  hosted=$((hosted + 1))
  # The harness's own comparison of the conversation (device accesses, register-access calls,
  # boot-service calls): its first difference, as the harness saw it, even when the boot then failed.
  mismatch="$(grep -m1 '^TVH mismatch ' "$dir/serial.log" || true)"
  if [ -n "$mismatch" ]; then
    echo "FAIL $name: the firmware's conversation with the platform differs from the bench's (${seconds} s boot)"
    echo "  first difference: ${mismatch#TVH mismatch }"
    failed=1; break
  fi
  if [ $qrc -eq 124 ]; then
    echo "FAIL $name: the boot did not end within ${timeout_s} s (serial console: $dir/serial.log)"
    tail -5 "$dir/serial.log"; failed=1; break
  fi
  if ! grep -q '^TVH done' "$dir/serial.log"; then
    echo "FAIL $name: the harness did not finish (QEMU exit $qrc; serial console: $dir/serial.log)"
    tail -5 "$dir/serial.log"; cat "$dir/qemu.err"; failed=1; break
  fi
  if grep -q '^TVH verdict FAIL' "$dir/serial.log"; then
    echo "FAIL $name: a check of the harness failed"
    grep '^TVH verdict FAIL' "$dir/serial.log"; failed=1; break
  fi
  grep '^TVH ' "$dir/serial.log" | sed -e 's/^TVH //' |
    grep -v -e '^verdict ' -e '^mismatch ' -e '^start$' -e '^driver-start$' -e '^done ' >"$dir/firmware.txt" || true
  normalise "$dir/firmware.txt" "$dir/firmware.cmp"
  normalise "$dir/expected.txt" "$dir/expected.cmp"
  if ! cmp -s "$dir/expected.cmp" "$dir/firmware.cmp"; then
    echo "FAIL $name: the firmware's answer differs from the bench's (${seconds} s boot)"
    first_difference "$dir/expected.cmp" "$dir/firmware.cmp" firmware
    failed=1; break
  fi
  checks=$(grep -c '^TVH verdict PASS' "$dir/serial.log")
  printf 'PASS %s: %d lines equal, %d harness checks passed, boot %s s\n' "$name" \
    "$(wc -l <"$dir/expected.cmp")" "$checks" "$seconds"
done
total_ms=$(( ($(date +%s%N) - start_all) / 1000000 ))
total="$((total_ms / 1000)).$(( (total_ms % 1000) / 100 ))"

for text in "${unhostable[@]}"; do
  echo "NOT HOSTED $text"
done
printf 'ovmf-test: %d scenario(s) booted, %d not hostable, %s s in all\n' "$hosted" "${#unhostable[@]}" "$total"
if [ $failed -ne 0 ]; then exit 1; fi
if [ $hosted -eq 0 ]; then
  echo "ovmf-test: no scenario could be hosted" >&2; exit 1
fi
echo "ovmf-test: passed"

#!/usr/bin/env bash
# Prints what the harness's replay of device accesses costs under QEMU's software emulation: the
# boot time of a scenario whose mailbox never finishes (scenarios/pmc-timeout.yaml, some 100,000
# page faults) against one of a few dozen (scenarios/pmc-busy-error.yaml), each booted ROUNDS
# times, and the cost of one fault that the difference gives.
#
#   scripts/measure-replay-cost.sh [DEFAULT_BUILD [UEFI_BUILD [ROUNDS]]]   (defaults: build/default,
#                                                                           build/uefi, 3)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
default_build="${1:-$root/build/default}"
uefi_build="${2:-$root/build/uefi}"
rounds="${3:-3}"
sim="$default_build/tools/tollvane-sim/tollvane-sim"
ovmf="${OVMF_FD:-/usr/share/ovmf/OVMF.fd}"
qemu="${QEMU:-qemu-system-x86_64}"
timeout_s=120
# shellcheck source=tests/uefi/ovmf-boot.sh
. "$root/tests/uefi/ovmf-boot.sh"
work="$(mktemp -d -t tollvane-replay-cost.XXXXXX)"
trap 'rm -rf "$work"' EXIT

# boots SCENARIO ROUNDS times; prints "ACCESSES MILLISECONDS..." (the accesses the harness answered)
measure() {
  local scenario="$1" name dir esp accesses times=""
  name="$(basename "$scenario" .yaml)"
  dir="$work/$name"
  "$sim" export "$scenario" "$dir" >/dev/null
  esp="$dir/esp"
  mkdir -p "$esp/EFI/BOOT"
  cp "$uefi_build/TollvaneHarness.efi" "$esp/EFI/BOOT/BOOTX64.EFI"
  cp "$uefi_build/Tollvane.efi" "$dir/platform.bin" "$esp/"
  for _ in $(seq "$rounds"); do
    local start end
    start=$(date +%s%N)
    boot_esp "$esp" "$dir" "$(cat "$dir/qemu-cpu.txt")"
    end=$(date +%s%N)
    grep -q '^TVH done PASS' "$dir/serial.log" || { echo "measure-replay-cost: $name did not pass" >&2; exit 1; }
    times="$times $(( (end - start) / 1000000 ))"
  done
  accesses=$(( $(sed -n 's/^TVH verdict PASS mmio-replay: accesses answered //p' "$dir/serial.log") ))
  echo "$accesses$times"
}

read -r many_accesses many_times <<<"$(measure "$root/scenarios/pmc-timeout.yaml")"
read -r few_accesses few_times <<<"$(measure "$root/scenarios/pmc-busy-error.yaml")"
best() { tr ' ' '\n' <<<"$1" | sort -n | head -1; }
many_best=$(best "$many_times")
few_best=$(best "$few_times")
printf 'pmc-timeout:    %7d accesses, boots (ms):%s, best %d\n' "$many_accesses" " $many_times" "$many_best"
printf 'pmc-busy-error: %7d accesses, boots (ms):%s, best %d\n' "$few_accesses" " $few_times" "$few_best"
awk -v t=$((many_best - few_best)) -v n=$((many_accesses - few_accesses)) \
  'BEGIN { printf "one replayed access: %.1f microseconds (%d ms over %d more accesses)\n", t * 1000 / n, t, n }'

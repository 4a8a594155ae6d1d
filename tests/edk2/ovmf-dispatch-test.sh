#!/usr/bin/env bash
# The two drivers dispatched by the DXE core from OVMF's firmware volume (scripts/edk2-build.sh
# ovmf), against the bench: every sample scenario the UEFI harness can host is exported by the
# bench (tollvane-sim export) and handed to the firmware as QEMU's firmware configuration file
# opt/tollvane/platform.bin. The test platform module in the volume (tests/edk2/DispatchPlatform)
# plays it before the core dispatches the driver, compares the driver's conversation as it
# happens, and prints the same "TVH " lines on the serial console as the harness application;
# the answer is compared line by line with the bench's (tests/uefi/compare.sh, as ovmf-test.sh
# does). No disk is attached: nothing but the firmware volume's modules runs. The DXE core's own
# log (the debug console port) must show the driver, and the companion when the scenario has it,
# loaded by the core, the companion after the driver. Each boot is stopped once the platform
# module said "TVH done". A scenario whose platform lacks a protocol the driver's dependency
# expression waits for ("TVH held-back ...") passes when the core holds the driver back.
#
#   tests/edk2/ovmf-dispatch-test.sh [DEFAULT_BUILD [FIRMWARE [SCENARIO...]]]
#
# DEFAULT_BUILD holds tools/tollvane-sim/tollvane-sim (build/default); FIRMWARE is
# build/edk2/OVMF-Tollvane.fd; the scenarios default to scenarios/*.yaml (those the export calls
# not hostable, exit 4, are listed and skipped). OVMF_BOOT_TIMEOUT bounds each boot (seconds,
# default 120), OVMF_WORK is the work directory (kept: per scenario the export, serial.log,
# debug.log, the compared answers), DISPATCH_BOOTS the boots run at once (default 2).
# OVMF_EDIT_DESCRIPTION, when set, is a command run on each copy of platform.bin before the boot
# (tests/edk2/ovmf-dispatch-fault-test.sh). Exit status: 0 when every hosted scenario matches.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=tests/uefi/ovmf-boot.sh
. "$root/tests/uefi/ovmf-boot.sh"
# shellcheck source=tests/uefi/compare.sh
. "$root/tests/uefi/compare.sh"
default_build="${1:-$root/build/default}"
firmware="${2:-$root/build/edk2/OVMF-Tollvane.fd}"
shift $(( $# > 2 ? 2 : $# ))
scenarios=("$@")
if [ ${#scenarios[@]} -eq 0 ]; then
  scenarios=("$root"/scenarios/*.yaml)
fi
sim="$default_build/tools/tollvane-sim/tollvane-sim"
timeout_s="${OVMF_BOOT_TIMEOUT:-120}"
qemu="${QEMU:-qemu-system-x86_64}"
boots="${DISPATCH_BOOTS:-2}"
for f in "$sim" "$firmware"; do
  [ -f "$f" ] || { echo "ovmf-dispatch-test: missing $f (make edk2-ovmf builds the firmware)" >&2; exit 1; }
done
work="${OVMF_WORK:-$(mktemp -d -t tollvane-dispatch.XXXXXX)}"
mkdir -p "$work"
echo "ovmf-dispatch-test: work directory $work"

# boot_dispatch DIR: boots the firmware with DIR/platform.bin as the firmware configuration
# file, until "TVH done" is on the serial console (DIR/serial.log), QEMU stops, or the time-out;
# the core's log is DIR/debug.log. Writes DIR/boot.txt: "done SECONDS", "stopped" or "timeout".
boot_dispatch() {
  local dir="$1" start pid ms
  start=$(date +%s%N)
  cp "$firmware" "$dir/firmware.fd"  # QEMU writes the variable store into it
  "$qemu" -machine q35,accel=tcg -nodefaults -m 2G -display none -net none \
    -cpu "$(cat "$dir/qemu-cpu.txt")" -bios "$dir/firmware.fd" -serial "file:$dir/serial.raw" \
    -debugcon "file:$dir/debug.raw" -global isa-debugcon.iobase=0x402 \
    -fw_cfg "name=opt/tollvane/platform.bin,file=$dir/platform.boot.bin" \
    </dev/null >"$dir/qemu.out" 2>&1 &
  pid=$!
  while :; do
    # (A driver held back is listed by the core once dispatching is over, before the boot manager.)
    if grep -aq '^TVH done' "$dir/serial.raw" 2>/dev/null &&
      { ! grep -aq '^TVH done HELD' "$dir/serial.raw" || grep -aq '\[Bds\]' "$dir/debug.raw"; }; then
      ms=$(( ($(date +%s%N) - start) / 1000000 ))
      echo "done $((ms / 1000)).$(( (ms % 1000) / 100 ))" >"$dir/boot.txt"
      break
    fi
    if ! kill -0 "$pid" 2>/dev/null; then echo stopped >"$dir/boot.txt"; break; fi
    if [ $(( ($(date +%s%N) - start) / 1000000000 )) -ge "$timeout_s" ]; then echo timeout >"$dir/boot.txt"; break; fi
    sleep 0.2
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -f "$dir/firmware.fd"
  tr -d '\r' <"$dir/serial.raw" | sed -e 's/\x1b\[[0-9;=?]*[A-Za-z]//g' >"$dir/serial.log"
  tr -d '\r' <"$dir/debug.raw" >"$dir/debug.log"
}

# judge NAME DIR: the verdict of one boot, one line (PASS ... or FAIL ..., with the detail on
# the lines after it).
judge() {
  local name="$1" dir="$2" boot mismatch seconds
  boot="$(cat "$dir/boot.txt")"
  mismatch="$(grep -m1 '^TVH mismatch ' "$dir/serial.log" || true)"
  if [ -n "$mismatch" ]; then
    echo "FAIL $name: the dispatched driver's conversation with the platform differs from the bench's"
    echo "  first difference: ${mismatch#TVH mismatch }"; return 1
  fi
  if [ "${boot%% *}" != "done" ]; then
    echo "FAIL $name: the platform module did not finish ($boot; serial console: $dir/serial.log, core: $dir/debug.log)"
    tail -5 "$dir/serial.log"; return 1
  fi
  seconds="${boot#done }"
  # A platform the driver's dependency expression refuses: the core must hold the driver back.
  local held
  held="$(grep -m1 '^TVH held-back ' "$dir/serial.log" || true)"
  if [ -n "$held" ]; then
    if ! grep -qi "Driver $driver_guid was discovered but not loaded" "$dir/debug.log" ||
      grep -qE '^Loading driver at .* Tollvane\.efi$' "$dir/debug.log"; then
      echo "FAIL $name: ${held#TVH held-back }, yet the core did not hold the driver back ($dir/debug.log)"; return 1
    fi
    echo "HELD BACK $name: ${held#TVH held-back }; the core left the driver discovered but not loaded"
    return 0
  fi
  if grep -q '^TVH verdict FAIL' "$dir/serial.log"; then
    echo "FAIL $name: a check of the platform module failed"
    grep '^TVH verdict FAIL' "$dir/serial.log"; return 1
  fi
  # Dispatched by the core from the volume: its own "Loading driver" lines, the companion's
  # (when the scenario has one) after the driver's, none when it has not.
  local driver companion
  driver=$(grep -n -m1 -E '^Loading driver at .* Tollvane\.efi$' "$dir/debug.log" | cut -d: -f1 || true)
  companion=$(grep -n -m1 -E '^Loading driver at .* TollvaneBert\.efi$' "$dir/debug.log" | cut -d: -f1 || true)
  if [ -z "$driver" ]; then
    echo "FAIL $name: the core's log shows no Tollvane.efi loaded from the volume ($dir/debug.log)"; return 1
  fi
  if grep -q '^bert-status ' "$dir/expected.txt"; then
    if [ -z "$companion" ] || [ "$companion" -lt "$driver" ]; then
      echo "FAIL $name: the core did not load the companion after the driver ($dir/debug.log)"; return 1
    fi
  elif [ -n "$companion" ]; then
    echo "FAIL $name: the core loaded the companion for a scenario without one ($dir/debug.log)"; return 1
  fi
  # Every step of the module's run was taken and checked, the companion's when it has one.
  local steps=(driver-entry-hooked wrap-driver-services mmio-handler-removed mmio-replay config-conversation
    service-conversation pcd-restored) step
  if [ -n "$companion" ]; then steps+=(companion-released companion-entry-hooked wrap-companion-services); fi
  for step in "${steps[@]}"; do
    if ! grep -qE "^TVH verdict PASS $step(:|\$)" "$dir/serial.log"; then
      echo "FAIL $name: the platform module's step $step is not among its passed checks ($dir/serial.log)"; return 1
    fi
  done
  firmware_answer "$dir/serial.log" "$dir/firmware.txt"
  normalise "$dir/firmware.txt" "$dir/firmware.cmp"
  normalise "$dir/expected.txt" "$dir/expected.cmp"
  if ! cmp -s "$dir/expected.cmp" "$dir/firmware.cmp"; then
    echo "FAIL $name: the dispatched driver's answer differs from the bench's (${seconds} s boot)"
    first_difference "$dir/expected.cmp" "$dir/firmware.cmp" firmware; return 1
  fi
  printf 'PASS %s: %d lines equal, %d checks passed, dispatched, %s s to the platform module'"'"'s end\n' "$name" \
    "$(wc -l <"$dir/expected.cmp")" "$(grep -c '^TVH verdict PASS' "$dir/serial.log")" "$seconds"
}

# FILE_GUID of the driver, from its .inf: the core names a driver it could not dispatch by it.
driver_guid=$(awk -F= '/^ *FILE_GUID *=/ { gsub(/[ \r]/, "", $2); print toupper($2) }' \
  "$root/firmware/Driver/Dxe/Tollvane/Tollvane.inf")

start_all=$(date +%s%N)
hosted=()
unhostable=()
for scenario in "${scenarios[@]}"; do
  name="$(basename "$scenario" .yaml)"
  dir="$work/$name"
  rm -rf "$dir"
  set +e
  report="$("$sim" export "$scenario" "$dir" 2>&1)"
  rc=$?
  set -e
  if [ $rc -eq 4 ]; then
    unhostable+=("$report"); continue
  elif [ $rc -ne 0 ]; then
    echo "FAIL $name: export failed (exit $rc)"; echo "$report"; exit 1
  fi
  cp "$dir/platform.bin" "$dir/platform.boot.bin"
  if [ -n "${OVMF_EDIT_DESCRIPTION:-}" ]; then $OVMF_EDIT_DESCRIPTION "$dir/platform.boot.bin"; fi
  hosted+=("$name")
  while [ "$(jobs -rp | wc -l)" -ge "$boots" ]; do wait -n || true; done
  boot_dispatch "$dir" &
done
wait
failed=0
for name in "${hosted[@]}"; do
  judge "$name" "$work/$name" || failed=1
done
for text in "${unhostable[@]}"; do
  echo "NOT HOSTED $text"
done
total_ms=$(( ($(date +%s%N) - start_all) / 1000000 ))
printf 'ovmf-dispatch-test: %d scenario(s) booted, %d not hostable, %s s in all\n' "${#hosted[@]}" \
  "${#unhostable[@]}" "$((total_ms / 1000)).$(( (total_ms % 1000) / 100 ))"
[ $failed -eq 0 ] || exit 1
[ ${#hosted[@]} -gt 0 ] || { echo "ovmf-dispatch-test: no scenario could be hosted" >&2; exit 1; }
echo "ovmf-dispatch-test: passed"

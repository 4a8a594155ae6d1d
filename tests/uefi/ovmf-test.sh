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
# default to scenarios/*.yaml. A scenario the firmware cannot host is listed with its reasons and
# skipped.
#
# The hosted scenarios are booted many to a boot: those that need the same QEMU -cpu value are
# dealt out, in turn, over OVMF_PARALLEL boots (default 2) that run at the same time; the
# harness plays each scenario of its list in turn, between "TVH scenario NAME" and "TVH end NAME"
# lines, and takes away what each run left before the next. Each boot is bounded by
# OVMF_BOOT_TIMEOUT seconds (default 120 plus 10 per scenario). The harness compares the driver's
# device accesses with the bench's as they happen; the first that differs is its "TVH mismatch"
# line, shown as the first difference. A scenario whose run ends the boot (a difference the driver
# cannot be resumed after, a hang, a failed clean-up) is named, and the scenarios after it in
# that boot are booted again in a boot of their own; a boot that ends before its first block lists
# its scenarios as not run. The work directory (kept, OVMF_WORK or a temporary one) holds
# per scenario the export and the two compared answers (expected.cmp, firmware.cmp), and per boot
# (boot-N) the FAT directory, the scenario list and the serial console (serial.log).
# OVMF_EDIT_DESCRIPTION, when set, is a command run on each copy of a description the firmware
# boots with (tests of the harness's checks).
# Exit status: 0 when every hosted scenario matches, 1 otherwise.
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
qemu="${QEMU:-qemu-system-x86_64}"
parallel="${OVMF_PARALLEL:-2}"
jobs="${JOBS:-3}"
for f in "$sim" "$driver" "$harness" "$ovmf"; do
  [ -f "$f" ] || { echo "ovmf-test: missing $f" >&2; exit 1; }
done
command -v "$qemu" >/dev/null || { echo "ovmf-test: $qemu not found (scripts/install-deps.sh installs it)" >&2; exit 1; }
[[ "$parallel" =~ ^[1-9][0-9]*$ ]] || { echo "ovmf-test: OVMF_PARALLEL must be a positive number, not '$parallel'" >&2; exit 1; }
work="${OVMF_WORK:-$(mktemp -d -t tollvane-ovmf.XXXXXX)}"
mkdir -p "$work"
echo "ovmf-test: work directory $work"

# shellcheck source=tests/uefi/compare.sh
. "$root/tests/uefi/compare.sh"

# Names: the file's base name, or with its directory's in front where two share one.
declare -A taken=()
names=()
for scenario in "${scenarios[@]}"; do
  name="$(basename "$scenario" .yaml)"
  if [ -n "${taken[$name]:-}" ]; then name="$(basename "$(dirname "$scenario")")-$name"; fi
  if [ -n "${taken[$name]:-}" ]; then echo "ovmf-test: two scenarios are both named $name" >&2; exit 1; fi
  taken[$name]=1
  names+=("$name")
done

# The exports, JOBS at once: each writes DIR/export.out and DIR/export.rc.
for i in "${!scenarios[@]}"; do
  dir="$work/${names[$i]}"
  rm -rf "$dir"
  mkdir -p "$dir"
  ( set +e; "$sim" export "${scenarios[$i]}" "$dir" >"$dir/export.out" 2>&1; echo $? >"$dir/export.rc" ) &
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
done
wait

failed=0
unhostable=()
hosted=()
declare -A cpu_of=()
for i in "${!scenarios[@]}"; do
  name="${names[$i]}"
  dir="$work/$name"
  rc="$(cat "$dir/export.rc")"
  if [ "$rc" -eq 4 ]; then
    unhostable+=("$(cat "$dir/export.out")")
  elif [ "$rc" -ne 0 ]; then
    echo "FAIL $name: export failed (exit $rc)"; cat "$dir/export.out"; failed=1
  else
    hosted+=("$name")
    cpu_of[$name]="$(cat "$dir/qemu-cpu.txt")"
  fi
done

# make_boot CPU NAME...: a new boot (its FAT directory with the harness, the images, the list
# and the descriptions) at the end of boots.
boots=()
declare -A boot_cpu=()
make_boot() {
  local cpu="$1" bootdir esp name
  shift
  bootdir="$work/boot-$((${#boots[@]} + 1))"
  rm -rf "$bootdir"
  esp="$bootdir/esp"
  mkdir -p "$esp/EFI/BOOT"
  cp "$harness" "$esp/EFI/BOOT/BOOTX64.EFI"
  cp "$driver" "$esp/Tollvane.efi"
  # The companion runs only when a description asks for it; without the image the harness's
  # load-companion check fails.
  if [ -f "$companion" ]; then cp "$companion" "$esp/TollvaneBert.efi"; fi
  : >"$esp/scenarios.txt"
  for name in "$@"; do
    echo "$name" >>"$esp/scenarios.txt"
    cp "$work/$name/platform.bin" "$esp/$name.bin"
    # A test of the harness's own checks may spoil the description it boots with.
    if [ -n "${OVMF_EDIT_DESCRIPTION:-}" ]; then $OVMF_EDIT_DESCRIPTION "$esp/$name.bin"; fi
  done
  boots+=("$bootdir")
  boot_cpu[$bootdir]="$cpu"
}

# run_boot BOOTDIR: boots it; BOOTDIR/result holds QEMU's status, the seconds and the time-out.
run_boot() {
  local count timeout_s
  count=$(wc -l <"$1/esp/scenarios.txt")
  timeout_s="${OVMF_BOOT_TIMEOUT:-$((120 + 10 * count))}"
  boot_esp "$1/esp" "$1" "${boot_cpu[$1]}"
  echo "$qrc $seconds $timeout_s" >"$1/result"
}

# The boots: per -cpu value, its scenarios dealt out in turn over at most OVMF_PARALLEL boots, so
# that the few long runs (a mailbox polled to its time-out) spread.
mapfile -t cpus < <(for name in "${hosted[@]}"; do echo "${cpu_of[$name]}"; done | awk '!seen[$0]++')
for cpu in "${cpus[@]}"; do
  group=()
  for name in "${hosted[@]}"; do [ "${cpu_of[$name]}" = "$cpu" ] && group+=("$name"); done
  count=${#group[@]}
  n=$(( count < parallel ? count : parallel ))
  for ((b = 0; b < n; b++)); do
    dealt=()
    for ((j = b; j < count; j += n)); do dealt+=("${group[$j]}"); done
    make_boot "$cpu" "${dealt[@]}"
  done
done

start_all=$(date +%s%N)
for bootdir in "${boots[@]}"; do
  run_boot "$bootdir" &
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
done
wait
boots_ms=$(( ($(date +%s%N) - start_all) / 1000000 ))

passed=0
not_run=0
boot_seconds=()
# Judged boot by boot; a boot that ended in a scenario gets the scenarios after it booted again
# in a new boot, judged in its turn, so that one run that cannot be resumed hides no other result.
for ((k = 0; k < ${#boots[@]}; k++)); do
  bootdir="${boots[$k]}"
  log="$bootdir/serial.log"
  read -r qrc seconds timeout_s <"$bootdir/result"
  mapfile -t list <"$bootdir/esp/scenarios.txt"
  boot_seconds+=("boot $((k + 1)): ${#list[@]} scenario(s), ${seconds} s")
  ended_in=""
  resume=""
  rest=()
  for name in "${list[@]}"; do
    dir="$work/$name"
    if [ -n "$ended_in" ]; then
      if [ -n "$resume" ]; then rest+=("$name"); continue; fi
      echo "NOT RUN $name: the boot ended in $ended_in before it"; not_run=$((not_run + 1)); failed=1; continue
    fi
    resume=yes
    set +e
    scenario_block "$log" "$name" >"$dir/block.txt"
    block=$?
    set -e
    if [ $block -eq 3 ] && grep -qx "TVH warm-up $name" "$log" && ! grep -qx "TVH scenario $name" "$log"; then
      # The first scenario's warm-up run ended the boot: its failure is this scenario's.
      sed -n "/^TVH warm-up $name\$/,\$p" "$log" | tail -n +2 >"$dir/block.txt"
      block=2
    fi
    case $block in
      3) echo "FAIL $name: its block is missing from the console of boot $((k + 1)) ($log)"
         # Without the harness's end the boot stopped before this scenario (the harness's own
         # checks say why); booted again, it would stop the same way, so the rest is not run.
         # With it, the harness skipped this one.
         if ! grep -q '^TVH done' "$log"; then
           grep -m3 '^TVH verdict FAIL' "$log" || tail -5 "$log"
           ended_in="the harness's start (before the block of $name)"; resume=""
         fi
         failed=1; continue ;;
      4) echo "FAIL $name: its block appears more than once on the console of boot $((k + 1)) ($log)"
         failed=1; continue ;;
    esac
    mismatch="$(grep -m1 '^TVH mismatch ' "$dir/block.txt" || true)"
    if [ $block -eq 2 ]; then
      ended_in="$name"
      if [ -n "$mismatch" ]; then
        echo "FAIL $name: the firmware's conversation with the platform differs from the bench's; the boot ended here"
        echo "  first difference: ${mismatch#TVH mismatch }"
      elif [ "$qrc" -eq 124 ]; then
        echo "FAIL $name: the boot did not end within ${timeout_s} s (serial console: $log)"
        tail -5 "$log"
      else
        echo "FAIL $name: the harness did not finish it (QEMU exit $qrc; serial console: $log)"
        tail -5 "$log"; cat "$bootdir/qemu.err"
      fi
      grep '^TVH verdict FAIL' "$dir/block.txt" || true
      failed=1; continue
    fi
    # The harness's own comparison of the conversation (device accesses, register-access calls,
    # boot-service calls): its first difference, as the harness saw it.
    if [ -n "$mismatch" ]; then
      echo "FAIL $name: the firmware's conversation with the platform differs from the bench's"
      echo "  first difference: ${mismatch#TVH mismatch }"
      failed=1; continue
    fi
    if grep -q '^TVH verdict FAIL' "$dir/block.txt"; then
      echo "FAIL $name: a check of the harness failed"
      grep '^TVH verdict FAIL' "$dir/block.txt"; failed=1
      # A clean-up that failed, or left the firmware otherwise, ends the boot (the harness says
      # "stopped").
      if grep -q -e '^TVH verdict FAIL clean-up' -e '^TVH verdict FAIL firmware-as-before' "$dir/block.txt"; then
        ended_in="$name (its clean-up)"
      fi
      continue
    fi
    sed -e 's/^TVH //' "$dir/block.txt" |
      grep -v -e '^verdict ' -e '^mismatch ' -e '^driver-start$' >"$dir/firmware.txt" || true
    normalise "$dir/firmware.txt" "$dir/firmware.cmp"
    normalise "$dir/expected.txt" "$dir/expected.cmp"
    if ! cmp -s "$dir/expected.cmp" "$dir/firmware.cmp"; then
      echo "FAIL $name: the firmware's answer differs from the bench's"
      first_difference "$dir/expected.cmp" "$dir/firmware.cmp" firmware
      failed=1; continue
    fi
    printf 'PASS %s: %d lines equal, %d harness checks passed\n' "$name" \
      "$(wc -l <"$dir/expected.cmp")" "$(grep -c '^TVH verdict PASS' "$dir/block.txt")"
    passed=$((passed + 1))
  done
  if [ ${#rest[@]} -gt 0 ]; then
    make_boot "${boot_cpu[$bootdir]}" "${rest[@]}"
    echo "ovmf-test: boot $((k + 1)) ended in $ended_in; the ${#rest[@]} scenario(s) after it go to boot ${#boots[@]}"
    start=$(date +%s%N)
    run_boot "${boots[-1]}"
    boots_ms=$(( boots_ms + ($(date +%s%N) - start) / 1000000 ))
  fi
  if [ -z "$ended_in" ] && ! grep -q '^TVH done' "$log"; then
    echo "FAIL boot $((k + 1)): the harness did not finish after its last scenario (QEMU exit $qrc; $log)"
    tail -5 "$log"; failed=1
  fi
done

for text in "${unhostable[@]}"; do
  echo "NOT HOSTED $text"
done
for line in "${boot_seconds[@]}"; do echo "ovmf-test: $line"; done
printf 'ovmf-test: %d scenario(s) hosted in %d boot(s) (at most %d at once), %d passed, %d not run, %d not hostable, %d.%d s of boots\n' \
  "${#hosted[@]}" "${#boots[@]}" "$parallel" "$passed" "$not_run" "${#unhostable[@]}" \
  $((boots_ms / 1000)) $(((boots_ms % 1000) / 100))
if [ $failed -ne 0 ]; then exit 1; fi
if [ ${#hosted[@]} -eq 0 ]; then
  echo "ovmf-test: no scenario could be hosted" >&2; exit 1
fi
echo "ovmf-test: passed"

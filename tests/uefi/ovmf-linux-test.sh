#!/usr/bin/env bash
# The records reach Linux: each scenario is exported by the bench, played by the UEFI harness
# around Tollvane.efi and the companion TollvaneBert.efi under OVMF in QEMU, and then the harness
# starts Debian's kernel (its EFI stub, from /boot) with the test initramfs
# (tests/uefi/initramfs/), which prints every section of /sys/firmware/acpi/tables/data/BERT and
# powers off. The run passes when
#   - the harness's checks passed and the companion returned what the bench's companion did;
#   - the kernel's own lines ("BERT: Error records from previous boot:", and per section its
#     severity, FRU text, type and length; or "Skipped N error records" for a block of 1 KiB or
#     more, which it does not print) are those the bench's region predicts;
#   - what user space reads back equals the bench's region: its length and SHA-256 (with each
#     block's Block Status cleared, as the kernel does to every block it has read), and each
#     section's type, severity, FRU text, length and SHA-256.
#
#   tests/uefi/ovmf-linux-test.sh [DEFAULT_BUILD [UEFI_BUILD [SCENARIO...]]]
#
# Tollvane.efi and TollvaneBert.efi come from UEFI_BUILD, or from DRIVER_IMAGES when it is set
# (build/edk2: EDK II's build, docs/edk2.md); the harness always from UEFI_BUILD. With
# DISPATCH_FIRMWARE set to the dispatch OVMF (make edk2-ovmf), no harness runs: the drivers in
# that firmware's volume are dispatched by its DXE core around the test platform module
# (tests/edk2/DispatchPlatform), which reads the description from QEMU's firmware configuration
# device, and the shell's start-up script starts the kernel.
# The scenarios default to scenarios/bert-linux.yaml and scenarios/bert-linux-large.yaml; each
# must be hostable as it stands. The kernel is LINUX_KERNEL or the newest /boot/vmlinuz-*. Each
# boot is bounded by OVMF_BOOT_TIMEOUT seconds (default 180). The work directory (OVMF_WORK or a
# temporary one, kept) holds per scenario the bench's dump, the FAT directory, serial.log and the
# compared lines (expected-*.txt, linux-*.txt). OVMF_EDIT_DESCRIPTION, when set, is a command run
# on the copy of platform.bin the firmware boots with (the fault test's altered record).
# Exit status: 0 when every scenario matches, 1 on the first mismatch or failed boot.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=tests/uefi/ovmf-boot.sh
. "$root/tests/uefi/ovmf-boot.sh"
default_build="${1:-$root/build/default}"
uefi_build="${2:-$root/build/uefi}"
shift $(( $# > 2 ? 2 : $# ))
scenarios=("$@")
if [ ${#scenarios[@]} -eq 0 ]; then
  scenarios=("$root/scenarios/bert-linux.yaml" "$root/scenarios/bert-linux-large.yaml")
fi

sim="$default_build/tools/tollvane-sim/tollvane-sim"
harness="$uefi_build/TollvaneHarness.efi"
images="${DRIVER_IMAGES:-$uefi_build}"
ovmf="${OVMF_FD:-/usr/share/ovmf/OVMF.fd}"
# With DISPATCH_FIRMWARE (build/edk2/OVMF-Tollvane.fd), that firmware is booted instead, its own
# volume's drivers dispatched and the description handed over as a firmware configuration file.
dispatch="${DISPATCH_FIRMWARE:-}"
if [ -n "$dispatch" ]; then ovmf="$dispatch"; fi
timeout_s="${OVMF_BOOT_TIMEOUT:-180}"
qemu="${QEMU:-qemu-system-x86_64}"
kernel="${LINUX_KERNEL:-$(ls /boot/vmlinuz-* 2>/dev/null | sort -V | tail -1)}"
for f in "$sim" "$harness" "$images/Tollvane.efi" "$images/TollvaneBert.efi" "$ovmf"; do
  [ -f "$f" ] || { echo "ovmf-linux-test: missing $f" >&2; exit 1; }
done
if [ -z "$kernel" ] || [ ! -r "$kernel" ]; then
  echo "ovmf-linux-test: no readable kernel in /boot (scripts/install-deps.sh installs linux-image-amd64)" >&2
  exit 1
fi
command -v "$qemu" >/dev/null || { echo "ovmf-linux-test: $qemu not found (scripts/install-deps.sh installs it)" >&2; exit 1; }
work="${OVMF_WORK:-$(mktemp -d -t tollvane-linux.XXXXXX)}"
mkdir -p "$work"
echo "ovmf-linux-test: work directory $work, kernel $kernel"
"$root/tests/uefi/initramfs/build.sh" "$work/initrd.img"

# The kernel's name of a CPER severity the bench names.
kernel_severity() { case "$1" in none) echo info ;; *) echo "$1" ;; esac; }

failed=0
start_all=$(date +%s%N)
for scenario in "${scenarios[@]}"; do
  name="$(basename "$scenario" .yaml)"
  dir="$work/$name"
  rm -rf "$dir"
  mkdir -p "$dir"
  if ! report="$("$sim" export "$scenario" "$dir/export" 2>&1)"; then
    echo "FAIL $name: export failed or the scenario cannot be hosted"; echo "$report"; failed=1; break
  fi
  # The bench's prediction: its run's Boot Error Region, decoded by its own decoder.
  "$sim" run "$scenario" --dump "$dir/bench" >"$dir/bench.txt" 2>&1 || true
  if [ ! -f "$dir/bench/bert-region.bin" ]; then
    echo "FAIL $name: the bench's run left no Boot Error Region (does the scenario say Bert: {Run: true}?)"
    failed=1; break
  fi
  "$sim" bert "$dir/bench/bert-region.bin" >"$dir/bench-bert.txt"
  cp "$dir/bench/bert-region.bin" "$dir/cleared.bin"
  : >"$dir/expected-sections.txt"
  : >"$dir/expected-kernel.txt"
  printed=0
  skipped=0
  print_block=0
  while IFS= read -r line; do
    if [[ $line =~ ^\ \ block\ ([0-9]+)\ at\ (0x[0-9A-F]+):\ Block\ Status\ 0x[0-9A-F]+\ \([^\)]*\),\ severity\ ([a-z]+),\ ([0-9]+)\ bytes\ of\ error\ data$ ]]; then
      offset=$((BASH_REMATCH[2]))
      data=${BASH_REMATCH[4]}
      printf '\0\0\0\0' | dd of="$dir/cleared.bin" bs=1 seek="$offset" conv=notrunc status=none
      # The kernel prints at most 5 blocks, each under 1 KiB, and clears the Block Status of each.
      echo "block ${BASH_REMATCH[1]} status 0x0 severity ${BASH_REMATCH[3]} data-length $data" >>"$dir/expected-sections.txt"
      if [ $((20 + data)) -lt 1024 ] && [ $printed -lt 5 ]; then
        [ $printed -eq 0 ] && echo "BERT: Error records from previous boot:" >>"$dir/expected-kernel.txt"
        echo "event severity: $(kernel_severity "${BASH_REMATCH[3]}")" >>"$dir/expected-kernel.txt"
        print_block=1
        printed=$((printed + 1))
      else
        print_block=0
        skipped=$((skipped + 1))
      fi
    elif [[ $line =~ ^\ \ \ \ section\ ([0-9]+):\ [^\(]*\(([0-9A-F-]+)\),\ ([a-z]+),\ revision\ [^,]+,\ FRU\ \"(.*)\",\ ([0-9]+)\ bytes?,\ sha256\ ([0-9a-f]+)$ ]]; then
      n=${BASH_REMATCH[1]} guid=${BASH_REMATCH[2]} severity=${BASH_REMATCH[3]} fru=${BASH_REMATCH[4]}
      length=${BASH_REMATCH[5]} digest=${BASH_REMATCH[6]}
      echo "section $n type $guid severity $severity fru \"$fru\" length $length sha256 $digest" >>"$dir/expected-sections.txt"
      if [ "$print_block" = 1 ]; then
        { echo " Error $n, type: $(kernel_severity "$severity")"
          echo " fru_text: $fru"
          echo "  section type: unknown, ${guid,,}"
          printf '  section length: %#x\n' "$length"; } >>"$dir/expected-kernel.txt"
      fi
    elif [[ $line =~ ^\ \ \ \ section ]]; then
      echo "FAIL $name: the bench's decode has a section this test cannot read: $line"; failed=1; break 2
    fi
  done <"$dir/bench-bert.txt"
  [ $skipped -ne 0 ] && echo "BERT: [Hardware Error]: Skipped $skipped error records" >>"$dir/expected-kernel.txt"
  [ $((printed + skipped)) -ne 0 ] && echo "BERT: Total records found: $((printed + skipped))" >>"$dir/expected-kernel.txt"
  length=$(stat -c %s "$dir/cleared.bin")
  { cat "$dir/expected-sections.txt"
    echo "bert-region length $length sha256 $(sha256sum <"$dir/cleared.bin" | cut -d' ' -f1)"
    echo "done"; } >"$dir/expected-linux.txt"
  bench_status="$(grep '^bert-status ' "$dir/export/expected.txt" || true)"

  esp="$dir/esp"
  mkdir -p "$esp/EFI/BOOT"
  cp "$dir/export/platform.bin" "$esp/"
  cp "$kernel" "$esp/vmlinuz"
  cp "$work/initrd.img" "$esp/initrd.img"
  # panic=-1: a kernel that panics reboots at once, which -no-reboot turns into QEMU's exit.
  cmdline='console=ttyS0 initrd=\initrd.img rdinit=/init panic=-1'
  if [ -n "${OVMF_EDIT_DESCRIPTION:-}" ]; then $OVMF_EDIT_DESCRIPTION "$esp/platform.bin"; fi
  if [ -n "$dispatch" ]; then
    # The drivers run dispatched from the firmware volume; the boot manager finds no boot
    # loader on the volume and starts the shell, whose start-up script starts the kernel.
    printf 'fs0:\r\n\\vmlinuz %s\r\n' "$cmdline" >"$esp/startup.nsh"
    boot_esp "$esp" "$dir" "$(cat "$dir/export/qemu-cpu.txt")" -no-reboot \
      -fw_cfg "name=opt/tollvane/platform.bin,file=$esp/platform.bin"
  else
    cp "$harness" "$esp/EFI/BOOT/BOOTX64.EFI"
    cp "$images/Tollvane.efi" "$images/TollvaneBert.efi" "$esp/"
    echo "$cmdline" >"$esp/cmdline.txt"
    boot_esp "$esp" "$dir" "$(cat "$dir/export/qemu-cpu.txt")" -no-reboot
  fi
  if [ $qrc -eq 124 ]; then
    echo "FAIL $name: the boot did not end within ${timeout_s} s (serial console: $dir/serial.log)"
    tail -5 "$dir/serial.log"; failed=1; break
  fi
  if ! grep -q '^TVH done PASS' "$dir/serial.log"; then
    echo "FAIL $name: the harness's checks did not pass (QEMU exit $qrc; serial console: $dir/serial.log)"
    grep -e '^TVH verdict FAIL' -e '^TVH done' "$dir/serial.log" || tail -5 "$dir/serial.log"; failed=1; break
  fi
  firmware_status="$(grep '^TVH bert-status ' "$dir/serial.log" | sed 's/^TVH //' || true)"
  if [ -z "$bench_status" ] || [ "$firmware_status" != "$bench_status" ]; then
    echo "FAIL $name: the companion's status: bench \"$bench_status\", firmware \"$firmware_status\""; failed=1; break
  fi
  if [ -z "$dispatch" ] && { ! grep -q '^TVH linux-start ' "$dir/serial.log" || grep -q '^TVH linux-status ' "$dir/serial.log"; }; then
    echo "FAIL $name: the kernel was not started, or returned to the harness"
    grep '^TVH linux-' "$dir/serial.log" || true; failed=1; break
  fi
  # The kernel's own lines: its timestamps and the "[Hardware Error]: " before each record line
  # dropped, the hex dump of the data left to the SHA-256 comparison below.
  sed -E -e 's/^\[ *[0-9]+\.[0-9]+\] //' "$dir/serial.log" |
    grep -E -e '^BERT: ' -e '^\[Hardware Error\]: (event severity:| Error [0-9]+, type:| fru_text:|  section type:|  section length:)' |
    sed -E -e 's/^\[Hardware Error\]: //' >"$dir/linux-kernel.txt" || true
  if ! cmp -s "$dir/expected-kernel.txt" "$dir/linux-kernel.txt"; then
    echo "FAIL $name: the kernel's BERT lines are not those the bench's region predicts (${seconds} s boot)"
    first_difference "$dir/expected-kernel.txt" "$dir/linux-kernel.txt" linux; failed=1; break
  fi
  grep '^TVL ' "$dir/serial.log" | sed -e 's/^TVL //' >"$dir/linux-sections.txt" || true
  if ! cmp -s "$dir/expected-linux.txt" "$dir/linux-sections.txt"; then
    echo "FAIL $name: what Linux reads back differs from the bench's region (${seconds} s boot)"
    first_difference "$dir/expected-linux.txt" "$dir/linux-sections.txt" linux; failed=1; break
  fi
  printf 'PASS %s: %d section(s) read back by Linux equal the bench'"'"'s, %d kernel line(s) as predicted, boot %s s\n' \
    "$name" "$(grep -c '^section ' "$dir/expected-linux.txt")" "$(wc -l <"$dir/expected-kernel.txt")" "$seconds"
  sed 's/^/    /' "$dir/linux-kernel.txt"
done
total_ms=$(( ($(date +%s%N) - start_all) / 1000000 ))
printf 'ovmf-linux-test: %s s in all\n' "$((total_ms / 1000)).$(( (total_ms % 1000) / 100 ))"
if [ $failed -ne 0 ]; then exit 1; fi
echo "ovmf-linux-test: passed"

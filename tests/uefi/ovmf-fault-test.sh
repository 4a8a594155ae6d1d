#!/usr/bin/env bash
# Shows that the firmware-against-bench comparison of ovmf-test.sh can fail: each deliberate
# fault below is put into a copy of the driver's sources, that copy's Tollvane.efi is booted
# with the harness of UEFI_BUILD against the bench's answer for the correct driver (CPU faults
# on scenarios/cpu-record-no-pmc.yaml, chipset and mailbox faults on scenarios/chipset-crash.yaml),
# and the comparison must fail with the first difference shown: the harness's own, of the device
# accesses as they happen, or the answers' after the run.
# Then the description is spoilt twice, and the harness must refuse it before playing it. Last,
# the harness itself is built with a clean-up between two scenarios that forgets one thing, and
# its check of the firmware's state after the clean-up must name what was left (a protocol, an
# allocation, the BERT, the HOB list's entry of the configuration table).
#
#   tests/uefi/ovmf-fault-test.sh [DEFAULT_BUILD [UEFI_BUILD]]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
default_build="${1:-$root/build/default}"
uefi_build="${2:-$root/build/uefi}"
scenario="$root/scenarios/cpu-record-no-pmc.yaml"
chipset_scenario="$root/scenarios/chipset-crash.yaml"
collector=firmware/Driver/Dxe/Tollvane/CpuCrashLogCollect.cpp
chipset_collector=firmware/Driver/Dxe/Tollvane/VekCrashLogCollect.cpp
mailbox=firmware/Library/VekCrashLogLib/PmcMailbox.cpp
command_write='  MmioWrite32(static_cast<UINT32>(PmcBase + PMC_IPC_CMD_OFFSET), Command);'
accessors=firmware/Library/BaseIoLibIntrinsic/Uefi/MmioAccess.cpp
ssram_discovery=firmware/Library/VekCrashLogLib/SsramDiscovery.cpp
work="$(mktemp -d -t tollvane-ovmf-faults.XXXXXX)"
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/uefi/faulty-build.sh
. "$root/tests/uefi/faulty-build.sh"
# shellcheck source=tests/uefi/compare.sh
. "$root/tests/uefi/compare.sh"

# name | scenario | file | exact line as it stands | the faulty line
faults=(
  "wrong copy length|$scenario|$collector|    CopyRegion(Socket, Entry, Region.Fields.Address, Size, Buffer);|    CopyRegion(Socket, Entry, Region.Fields.Address, Size - 8, Buffer);"
  "skipped re-arm|$scenario|$collector|        CsrWrite32(Socket, TRELM_CSR_CRASHLOG_CTRL, Ctrl \| CRASHLOG_CTRL_REARM);|        (VOID) Ctrl;"
  "record copied from the wrong address|$scenario|$collector|    CopyRegion(Socket, Entry, Region.Fields.Address, Size, Buffer);|    CopyRegion(Socket, Entry, Region.Fields.Address + 8, Size, Buffer);"
  "chipset record read one DWORD on|$chipset_scenario|$chipset_collector|      UINT32 Data = MmioRead32(static_cast<UINTN>(Region.Fields.Address + Offset));|      UINT32 Data = MmioRead32(static_cast<UINTN>(Region.Fields.Address + Offset + 4));"
  "chipset re-arm not sent|$chipset_scenario|$chipset_collector|        Status = SendPmcCrashLogCommand(PMC_CRASHLOG_SUBCMD_REARM);|        Status = EFI_SUCCESS;"
  "every IPC command word written twice|$chipset_scenario|$mailbox|$command_write|$command_write$command_write"
  "a 32-bit read compiled with a displacement, a form the replay does not decode|$chipset_scenario|$accessors|  UINT32 Value = *reinterpret_cast<volatile UINT32 *>(Address);|  UINT32 Value; __asm__ volatile(\"movl 4(%1), %0\" : \"=r\"(Value) : \"r\"(Address - 4) : \"memory\");"
  "SSRAM command register not restored|$chipset_scenario|$ssram_discovery|  PciSegmentWrite16(PMC_SSRAM_COMMAND, SavedStsCmd);|  (VOID) SavedStsCmd;"
  "a copy of 0x1008 bytes given one page|$scenario|$collector|    UINTN Pages = EFI_SIZE_TO_PAGES(static_cast<UINTN>(Size));|    UINTN Pages = static_cast<UINTN>(Size) / EFI_PAGE_SIZE;"
)

failed=0
for fault in "${faults[@]}"; do
  IFS='|' read -r name fault_scenario file line faulty <<<"$(printf '%s' "$fault" | sed 's/\\|/\x01/g')"
  line="${line//$'\x01'/|}"
  faulty="${faulty//$'\x01'/|}"
  if ! reason="$(faulty_build "$work" "$file" "$line" "$faulty" tollvane_efi)"; then
    echo "FAULT NOT APPLIED ($name): $reason"; failed=1; continue
  fi
  mkdir -p "$work/image"
  cp "$work/src/build/uefi/Tollvane.efi" "$work/image/Tollvane.efi"
  cp "$uefi_build/TollvaneHarness.efi" "$work/image/TollvaneHarness.efi"
  set +e
  output="$(OVMF_WORK="$work/run" "$root/tests/uefi/ovmf-test.sh" "$default_build" "$work/image" "$fault_scenario" 2>&1)"
  rc=$?
  set -e
  judge_fault "$name" "$rc" "$output" ovmf-test
done
# The harness checks the description before it plays any of it: another version, and a file
# shorter than its header says, are each refused.
other_version() { printf '\x01' | dd of="$1" bs=1 seek=8 conv=notrunc status=none; }
cut_short() { truncate -s -64 "$1"; }
export -f other_version cut_short
for edit in other_version cut_short; do
  set +e
  output="$(OVMF_WORK="$work/run" OVMF_EDIT_DESCRIPTION=$edit "$root/tests/uefi/ovmf-test.sh" "$default_build" \
    "$uefi_build" "$scenario" 2>&1)"
  rc=$?
  set -e
  if [ $rc -ne 0 ] && grep -q "verdict FAIL description" <<<"$output"; then
    echo "CAUGHT description spoilt ($edit): $(grep -m1 'verdict FAIL description' <<<"$output")"
  else
    echo "MISSED description spoilt ($edit): the harness played it (exit $rc)"
    echo "$output"
    failed=1
  fi
done

# The clean-up's faults, each on two scenarios in one boot (their paths, blank-separated, hold no
# blanks): the first scenario's run after the warm-up leaves what the clean-up forgets.
cleanup=tests/uefi/Harness/runs/RunCleanUp.cpp
image_protocols='      Uninstall(gImageInstalls, gImageInstallCount, "a protocol of the images cannot be uninstalled; GUID") &&'
image_memory='  Done = Free(gImageKept, gImageKeptCount, "memory the images kept cannot be freed at") && Done;'
bert_check='    if (Table->Signature != kBert) {'
two_records="$scenario $chipset_scenario"
two_berts="$root/scenarios/bert.yaml $root/scenarios/bert-linux.yaml"
# name | the two scenarios | file | exact line as it stands | the faulty line
cleanup_faults=(
  "the clean-up forgets the images' last protocol|$two_records|$cleanup|$image_protocols|${image_protocols/gImageInstallCount,/gImageInstallCount - 1,}"
  "the clean-up forgets the images' last allocation|$two_records|$cleanup|$image_memory|${image_memory/gImageKeptCount,/gImageKeptCount - 1,}"
  "the clean-up leaves the BERT|$two_berts|$cleanup|$bert_check|    if (Table->Signature != kBert \|\| TRUE) {"
  "the firmware's HOB list not put back|$two_records|tests/uefi/Harness/Harness.cpp|  if (gHobListReplaced) {|  if (FALSE) {"
)
for fault in "${cleanup_faults[@]}"; do
  IFS='|' read -r name pair file line faulty <<<"$(printf '%s' "$fault" | sed 's/\\|/\x01/g')"
  faulty="${faulty//$'\x01'/|}"
  read -r -a pair_paths <<<"$pair"
  if ! reason="$(faulty_build "$work" "$file" "$line" "$faulty" tollvane_harness_efi)"; then
    echo "FAULT NOT APPLIED ($name): $reason"; failed=1; continue
  fi
  mkdir -p "$work/image"
  cp "$uefi_build/Tollvane.efi" "$uefi_build/TollvaneBert.efi" "$work/image/"
  cp "$work/src/build/uefi/TollvaneHarness.efi" "$work/image/TollvaneHarness.efi"
  set +e
  output="$(OVMF_WORK="$work/run" OVMF_PARALLEL=1 "$root/tests/uefi/ovmf-test.sh" "$default_build" "$work/image" \
    "${pair_paths[@]}" 2>&1)"
  rc=$?
  set -e
  # The harness must also have stopped that boot before the second scenario: the next run would
  # not start from its platform.
  second="$(basename "${pair##* }" .yaml)"
  if [ $rc -ne 0 ] && grep -q 'verdict FAIL firmware-as-before' <<<"$output" &&
    grep -q '^TVH stopped' "$work/run/boot-1/serial.log" &&
    ! grep -qx "TVH scenario $second" "$work/run/boot-1/serial.log"; then
    echo "CAUGHT $name: $(grep -m1 'verdict FAIL firmware-as-before' <<<"$output")"
    grep -m1 'go to boot' <<<"$output" | sed 's/^/  /' || true
  else
    echo "MISSED $name: the check after the clean-up passed, or the boot went on after it (exit $rc)"
    echo "$output"
    failed=1
  fi
done

[ $failed -eq 0 ] && echo "ovmf-fault-test: every deliberate fault was caught"
exit $failed

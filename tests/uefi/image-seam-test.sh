#!/usr/bin/env bash
# Tests the image side of the seam in the objects the uefi preset built: each MMIO access is one
# load or store of exactly its width, each processor primitive is its one instruction, and the
# compiler's memset and memcpy never call themselves or each other.
#
# Usage: tests/uefi/image-seam-test.sh [BUILD_DIR]   (default build/uefi; run 'make efi' first)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build/uefi}
objects=$build/firmware/CMakeFiles/tollvane_image_objects.dir/Library
objdump=$(command -v llvm-objdump || command -v llvm-objdump-14)

failed=0
report() {
  if [ "$1" = ok ]; then
    echo "ok   $2"
  else
    echo "FAIL $2" >&2
    failed=$((failed + 1))
  fi
}

# Prints the instructions of Function (its mangled or plain name) in Object, one per line,
# without addresses and without the padding between functions.
body() {
  local object=$1 function=$2
  [ -f "$object" ] || { echo "missing object $object (run 'make efi')" >&2; exit 2; }
  "$objdump" -d --no-show-raw-insn "$object" |
    awk -v name="<$function>:" '
      $2 == name { inside = 1; next }
      inside && (/^[0-9a-f]+ </ || /^Disassembly/) { exit }
      inside && NF > 1 { $1 = ""; sub(/^ +/, ""); if ($1 != "int3" && $1 !~ /^nop/) print }'
}

# exact_bodies OBJECT "FUNCTION|INSTRUCTION;INSTRUCTION..."...: each function in OBJECT is exactly
# those instructions.
exact_bodies() {
  local object=$1 case function expected actual
  shift
  for case in "$@"; do
    IFS='|' read -r function expected <<<"$case"
    actual=$(body "$object" "$function" | tr -s '\t ' ' ' | paste -sd ';')
    if [ "$actual" = "$expected" ]; then
      report ok "$function: $actual"
    else
      report fail "$function: expected '$expected', got '${actual:-no such function}'"
    fi
  done
}

# Each MMIO access is its one instruction and ret (at -O2).
mmio=$objects/BaseIoLibIntrinsic/Uefi/MmioAccess.cpp.obj
cases=(
  "?MmioAccessRead32@@YAI_K@Z|movl (%rcx), %eax;retq"
  "?MmioAccessWrite32@@YAX_KI@Z|movl %edx, (%rcx);retq"
  "?MmioAccessRead64@@YA_K_K@Z|movq (%rcx), %rax;retq"
  "?MmioAccessWrite64@@YAX_K0@Z|movq %rdx, (%rcx);retq"
)
exact_bodies "$mmio" "${cases[@]}"

# Each processor primitive issues its instruction exactly once.
processor=$objects/BaseProcessorLib/Uefi/ProcessorUefi.cpp.obj
cases=(
  "?AsmCpuid@@YAIIPEAI000@Z|cpuid"
  "?AsmReadMsr64@@YA_KI@Z|rdmsr"
  "?AsmReadTsc@@YA_KXZ|rdtsc"
  "?CpuPause@@YAXXZ|pause"
)
for case in "${cases[@]}"; do
  IFS='|' read -r function instruction <<<"$case"
  count=$(body "$processor" "$function" | awk -v op="$instruction" '$1 == op' | wc -l)
  if [ "$count" -eq 1 ]; then
    report ok "$function: one $instruction"
  else
    report fail "$function: $count $instruction instructions, expected 1"
  fi
done
# The 64-bit reads join EDX:EAX, the halves the instructions fill, into RAX.
join="shlq \$32, %rdx;movl %eax, %eax;orq %rdx, %rax;retq"
exact_bodies "$processor" "?AsmReadMsr64@@YA_KI@Z|rdmsr;$join" "?AsmReadTsc@@YA_KXZ|rdtsc;$join"
# CPUID reads sub-leaf 0: ECX is cleared between the entry and the instruction.
cpuid=$(body "$processor" "?AsmCpuid@@YAIIPEAI000@Z" | awk '$1 == "cpuid" { exit } { print }')
if grep -qE '^xorl %ecx, %ecx$' <<<"$(tr -s '\t ' ' ' <<<"$cpuid")"; then
  report ok "AsmCpuid: sub-leaf 0 in ECX"
else
  report fail "AsmCpuid: ECX is not cleared before cpuid:"$'\n'"$cpuid"
fi

# memset and memcpy: no branch or call to either, in their own object (a self-call would recurse
# without end), and no reference to any other function; in each image's copy of the object.
for intrinsics in "$objects/UefiCompilerIntrinsicsLib/CompilerIntrinsics.cpp.obj" \
  "$build/firmware/CMakeFiles/tollvane_bert_image_objects.dir/Library/UefiCompilerIntrinsicsLib/CompilerIntrinsics.cpp.obj"; do
  image=$(basename "$(dirname "$(dirname "$(dirname "$intrinsics")")")")
  relocations=$("$objdump" -dr "$intrinsics" | awk '/IMAGE_REL_AMD64_REL32/ { print $NF }' | sort -u | paste -sd ' ')
  if [ -z "$relocations" ]; then
    report ok "$image: memset, memcpy: call nothing"
  else
    report fail "$image: memset, memcpy: refer to $relocations"
  fi
  for function in memset memcpy; do
    if [ -n "$(body "$intrinsics" "$function")" ]; then
      report ok "$image: $function: defined"
    else
      report fail "$image: $function: not defined in $intrinsics"
    fi
  done
done

if [ "$failed" -gt 0 ]; then
  echo "image-seam-test: $failed case(s) failed" >&2
  exit 1
fi
echo "image-seam-test: all cases passed"

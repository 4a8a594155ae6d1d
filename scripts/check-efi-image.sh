#!/usr/bin/env bash
# Checks that the driver image is what a UEFI firmware core loads as a boot-service driver:
# PE32+ for x64, subsystem EFI boot-service driver, relocatable (relocations not stripped, and
# every absolute address in the image listed in a base relocation directory in .reloc), no
# imports of any kind, no static initialisers (nothing would run them), and an entry point inside
# .text at the module entry's address in the linker's map. Prints the image's size.
# Every failed property is reported; the exit status is non-zero if any failed.
#
# Usage: scripts/check-efi-image.sh [IMAGE [MAP [ENTRY]]]
#   IMAGE defaults to build/uefi/Tollvane.efi, MAP to IMAGE with the extension .map, ENTRY (the
#   entry point's symbol) to the image's own: TollvaneBertEntryPoint for TollvaneBert.efi,
#   TollvaneModuleEntryPoint for any other.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
image=${1:-$root/build/uefi/Tollvane.efi}
map=${2:-${image%.*}.map}
if [ -n "${3:-}" ]; then
  entry_symbol=$3
elif [ "$(basename "$image")" = TollvaneBert.efi ]; then
  entry_symbol=TollvaneBertEntryPoint
else
  entry_symbol=TollvaneModuleEntryPoint
fi
me=check-efi-image

die() {
  echo "$me: error: $*" >&2
  exit 2
}

readobj=$(command -v llvm-readobj || command -v llvm-readobj-14 || true)
[ -n "$readobj" ] || die "llvm-readobj not found (install the llvm package)"
[ -f "$image" ] || die "$image: no such image (build it with 'make efi')"
[ -f "$map" ] || die "$map: no such linker map"

headers=$("$readobj" --file-headers --sections "$image" 2>&1) || die "$image: not readable as an object file: $headers"
imports=$("$readobj" --coff-imports "$image" 2>&1) || die "$image: cannot list imports: $imports"

# The value of the first "Key: value" line for Key in the header dump.
field() {
  awk -v key="$1" '$1 == key ":" { print $2; exit }' <<<"$headers"
}

# Values in the dump are decimal or 0x-prefixed hexadecimal; the first hexadecimal number in
# parentheses is taken when the value is a name, as in "IMAGE_FILE_MACHINE_AMD64 (0x8664)".
number() {
  local text=$1
  if [[ $text =~ \((0x[0-9A-Fa-f]+)\) ]]; then
    text=${BASH_REMATCH[1]}
  fi
  [[ $text =~ ^(0x[0-9A-Fa-f]+|[0-9]+)$ ]] || { echo -1; return; }
  echo $((text))
}

# Prints "VirtualAddress VirtualSize" of the section Name, or nothing when there is none.
section() {
  awk -v name="$1" '
    $1 == "Name:" { current = $2 }
    current == name && $1 == "VirtualSize:" { size = $2 }
    current == name && $1 == "VirtualAddress:" { print $2, size; exit }
  ' <<<"$headers"
}

failures=0
fail() {
  echo "$me: FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() {
  echo "$me: ok: $*"
}

format=$(awk '$1 == "Format:" { print $2; exit }' <<<"$headers")
[ "$format" = COFF-x86-64 ] || fail "format is '${format:-unknown}', expected a COFF-x86-64 PE image"

magic=$(number "$(field Magic)")
if [ "$magic" -eq $((0x20B)) ]; then pass "PE32+ (Magic 0x20B)"; else fail "optional header Magic is $(field Magic), expected 0x20B (PE32+)"; fi

machine=$(awk '$1 == "Machine:" { print; exit }' <<<"$headers")
if [ "$(number "$machine")" -eq $((0x8664)) ]; then pass "machine AMD64"; else fail "machine is '${machine#*: }', expected AMD64 (0x8664)"; fi

subsystem=$(awk '$1 == "Subsystem:" { print; exit }' <<<"$headers")
if [ "$(number "$subsystem")" -eq 11 ]; then
  pass "subsystem EFI boot-service driver (11)"
else
  fail "subsystem is '${subsystem#*: }', expected IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER (11)"
fi

# Relocatable: the core may load the image at any address, so every absolute address in it must
# be listed in the base relocation directory (in .reloc), and relocations must not be stripped.
# An image whose code and data hold no absolute address at all needs no relocation and loads
# anywhere as it is. Absolute addresses are found by their value: every 8 bytes of every section,
# at any offset, read as a little-endian address inside the loaded image.
if grep -q IMAGE_FILE_RELOCS_STRIPPED <<<"$headers"; then
  fail "relocations are stripped: the image can only load at its preferred base"
fi
image_size=$(number "$(field SizeOfImage)")
image_base=$(number "$(field ImageBase)")
reloc_rva=$(number "$(field BaseRelocationTableRVA)")
reloc_size=$(number "$(field BaseRelocationTableSize)")
reloc_section=$(section .reloc)
relocations=()
if [ "$reloc_size" -gt 0 ]; then
  read -r reloc_va _ <<<"${reloc_section:-none}"
  if [ -z "$reloc_section" ] || [ "$(number "$reloc_va")" -ne "$reloc_rva" ]; then
    fail "the base relocation directory (RVA $(printf 0x%X "$reloc_rva")) is not a .reloc section"
  fi
  listing=$("$readobj" --coff-basereloc "$image" 2>&1) || die "$image: cannot list base relocations: $listing"
  entries=$(awk '$1 == "Type:" { type = $2 } $1 == "Address:" { print type, $2 }' <<<"$listing")
  odd_types=$(awk '$1 != "DIR64" && $1 != "ABSOLUTE" { print $1 }' <<<"$entries" | sort -u | tr '\n' ' ')
  [ -z "$odd_types" ] || fail "base relocations of types an x64 image does not use: $odd_types"
  while read -r type address; do
    if [ "$type" = DIR64 ]; then
      relocations+=($((address)))
    fi
  done <<<"$entries"
fi
sections=$(awk '
  $1 == "Name:" { name = $2 }
  $1 == "VirtualSize:" { vsize = $2 }
  $1 == "VirtualAddress:" { va = $2 }
  $1 == "RawDataSize:" { raw = $2 }
  $1 == "PointerToRawData:" { print name, va, vsize, raw, $2 }
' <<<"$headers")
uncovered=()
while read -r name va vsize raw pointer; do
  [ -n "$name" ] && [ "$name" != .reloc ] || continue
  length=$(number "$raw")
  if [ "$(number "$vsize")" -lt "$length" ]; then
    length=$(number "$vsize")
  fi
  [ "$length" -ge 8 ] || continue
  mapfile -t -O ${#uncovered[@]} uncovered < <(
    od -An -v -tu1 -j "$(number "$pointer")" -N "$length" "$image" |
      awk -v va="$(number "$va")" -v low="$image_base" -v high=$((image_base + image_size)) \
        -v covered="${relocations[*]}" '
        BEGIN { n = split(covered, list, " "); for (i = 1; i <= n; i++) fixed[list[i]] = 1 }
        { for (i = 1; i <= NF; i++) byte[count++] = $i }
        END {
          for (at = 0; at + 8 <= count; at++) {
            value = 0
            for (k = 7; k >= 0; k--) value = value * 256 + byte[at + k]
            if (value >= low && value < high && !((va + at) "" in fixed)) printf "0x%X\n", va + at
          }
        }'
  )
done <<<"$sections"
if [ ${#uncovered[@]} -gt 0 ]; then
  fail "${#uncovered[@]} absolute address(es) without a base relocation, at RVA ${uncovered[*]:0:8}"
elif [ ${#relocations[@]} -gt 0 ]; then
  pass "relocatable: ${#relocations[@]} base relocations in .reloc cover every absolute address"
else
  pass "relocatable: no absolute addresses, so no base relocations are needed"
fi

# Static initialisers: the compiler lists them in .CRT for a C runtime to call before main. The
# image has no C runtime; the firmware core calls the entry directly, so they would never run.
if [ -n "$(section .CRT)" ]; then
  initialisers=$(awk '$2 ~ /^_GLOBAL__sub_I_|^\?\?__E/ { printf "%s%s", sep, $2; sep = ", " }' "$map")
  fail "static initialisers in .CRT: nothing calls them before the entry${initialisers:+ ($initialisers)}"
else
  pass "no static initialisers"
fi

import_problems=()
for directory in ImportTable IAT DelayImportDescriptor BoundImport; do
  size=$(number "$(field "${directory}Size")")
  [ "$size" -eq 0 ] || import_problems+=("$directory directory of $size bytes")
done
if grep -qE '^ *(Import|DelayImport) *\{' <<<"$imports"; then
  import_problems+=("imported libraries: $(awk '$1 == "Name:" { printf "%s%s", sep, $2; sep = ", " }' <<<"$imports")")
fi
if [ ${#import_problems[@]} -eq 0 ]; then
  pass "no imports"
else
  fail "the image imports: $(IFS=';' && echo "${import_problems[*]}" | sed 's/;/; /g')"
fi

entry=$(number "$(field AddressOfEntryPoint)")
text=$(section .text)
if [ "$entry" -le 0 ]; then
  fail "AddressOfEntryPoint is $(field AddressOfEntryPoint): the image has no entry point"
elif [ -z "$text" ]; then
  fail "the image has no .text section"
else
  read -r text_va text_size <<<"$text"
  text_va=$(number "$text_va")
  text_size=$(number "$text_size")
  if [ "$entry" -lt "$text_va" ] || [ "$entry" -ge $((text_va + text_size)) ]; then
    fail "entry point RVA $(printf 0x%X "$entry") is outside .text ($(printf '0x%X-0x%X' "$text_va" $((text_va + text_size))))"
  fi
  # The map lists each public symbol as "SSSS:OOOOOOOO  Name  Rva+Base  Object".
  symbol_va=$(awk -v name="$entry_symbol" '$2 == name && $1 ~ /^[0-9A-Fa-f]+:[0-9A-Fa-f]+$/ { print $3; exit }' "$map")
  if [ -z "$symbol_va" ]; then
    fail "$entry_symbol is not in the map $map"
  else
    symbol_rva=$(($((16#$symbol_va)) - image_base))
    if [ "$symbol_rva" -eq "$entry" ]; then
      pass "entry point is $entry_symbol (RVA $(printf 0x%X "$entry"), in .text)"
    else
      fail "entry point RVA $(printf 0x%X "$entry") is not $entry_symbol (RVA $(printf 0x%X "$symbol_rva") in the map)"
    fi
  fi
fi

echo "$me: $(basename "$image"): $(stat -c %s "$image") bytes on disk, $image_size bytes loaded"
if [ "$failures" -gt 0 ]; then
  echo "$me: $image: $failures propert$([ "$failures" -eq 1 ] && echo y || echo ies) wrong" >&2
  exit 1
fi
echo "$me: $image: all properties hold"

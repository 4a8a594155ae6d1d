#!/usr/bin/env bash
# Tests scripts/check-efi-image.sh on small images linked here: a sound boot-service driver must
# pass, and each image that breaks one property must fail with the message naming it.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
checker=$here/../../scripts/check-efi-image.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

clang=$(command -v clang || command -v clang-14)
readobj=$(command -v llvm-readobj || command -v llvm-readobj-14)
lld_link=$(command -v lld-link || command -v lld-link-14)
cflags=(-ffreestanding -fno-stack-protector -mno-stack-arg-probe -O1 -c)
driver=(/nologo /nodefaultlib /subsystem:efi_boot_service_driver /entry:TollvaneModuleEntryPoint)

# Compiles the fixture into $work/NAME.obj for TARGET with extra DEFINES.
compile() {
  local name=$1 target=$2
  shift 2
  "$clang" --target="$target" "${cflags[@]}" "$@" "$here/ImageFixture.c" -o "$work/$name.obj"
}

# Links $work/NAME.efi and its map from OBJECTS with the given lld-link options.
link() {
  local name=$1
  shift
  "$lld_link" /out:"$work/$name.efi" /map:"$work/$name.map" "$@"
}

compile x64 x86_64-unknown-windows
compile x64-plain x86_64-unknown-windows -DNO_ABSOLUTE_ADDRESSES
compile x64-import x86_64-unknown-windows -DIMPORT
compile x64-constructor x86_64-unknown-windows -DSTATIC_CONSTRUCTOR
compile exporter x86_64-unknown-windows -DEXPORTER
compile ia32 i686-unknown-windows

link sound "${driver[@]}" /machine:x64 "$work/x64.obj"
link application /nologo /nodefaultlib /subsystem:efi_application /entry:TollvaneModuleEntryPoint \
  /machine:x64 "$work/x64.obj"
link fixed "${driver[@]}" /machine:x64 /fixed "$work/x64.obj"
link no-relocations "${driver[@]}" /machine:x64 "$work/x64-plain.obj"
link constructor "${driver[@]}" /machine:x64 "$work/x64-constructor.obj"
"$lld_link" /nologo /nodefaultlib /dll /noentry /machine:x64 /out:"$work/exporter.dll" \
  /implib:"$work/exporter.lib" "$work/exporter.obj"
link imports "${driver[@]}" /machine:x64 "$work/x64-import.obj" "$work/exporter.lib"
link wrong-entry /nologo /nodefaultlib /subsystem:efi_boot_service_driver /entry:NotTheEntry \
  /machine:x64 "$work/x64.obj"
link ia32 /nologo /nodefaultlib /subsystem:efi_boot_service_driver /entry:TollvaneModuleEntryPoint \
  /machine:x86 "$work/ia32.obj"
# Writes Count zero bytes at Offset of Image, in place.
zero_bytes() {
  dd if=/dev/zero of="$1" bs=1 seek="$2" count="$3" conv=notrunc status=none
}
# A sound image whose base relocation directory entry is erased: its absolute addresses remain.
cp "$work/sound.efi" "$work/unlisted.efi"
cp "$work/sound.map" "$work/unlisted.map"
pe_header=$(od -An -tu4 -j 60 -N 4 "$work/sound.efi" | tr -d ' ')
zero_bytes "$work/unlisted.efi" $((pe_header + 24 + 152)) 8
# A sound image whose first base relocation is turned into padding: one address is left out.
cp "$work/sound.efi" "$work/one-unlisted.efi"
cp "$work/sound.map" "$work/one-unlisted.map"
reloc_data=$("$readobj" --sections "$work/sound.efi" |
  awk '$1 == "Name:" { name = $2 } name == ".reloc" && $1 == "PointerToRawData:" { print $2 }')
zero_bytes "$work/one-unlisted.efi" $((reloc_data + 8)) 2
: >"$work/not-an-image.efi"
cp "$work/sound.map" "$work/not-an-image.map"

# Image, expected exit status, text the output must contain.
cases=(
  "sound|0|all properties hold"
  "application|1|subsystem is 'IMAGE_SUBSYSTEM_EFI_APPLICATION (0xA)'"
  "no-relocations|0|no absolute addresses, so no base relocations are needed"
  "fixed|1|relocations are stripped"
  "fixed|1|2 absolute address(es) without a base relocation"
  "unlisted|1|2 absolute address(es) without a base relocation"
  "one-unlisted|1|1 absolute address(es) without a base relocation"
  "constructor|1|static initialisers in .CRT"
  "imports|1|the image imports: ImportTable directory"
  "imports|1|imported libraries: exporter.dll"
  "wrong-entry|1|is not TollvaneModuleEntryPoint"
  "ia32|1|Magic is 0x10B, expected 0x20B"
  "ia32|1|expected AMD64"
  "not-an-image|2|not readable as an object file"
)

failed=0
for case in "${cases[@]}"; do
  IFS='|' read -r name status text <<<"$case"
  set +e
  output=$("$checker" "$work/$name.efi" 2>&1)
  actual=$?
  set -e
  if [ "$actual" -ne "$status" ] || ! grep -qF -- "$text" <<<"$output"; then
    echo "FAIL $name: expected exit $status and '$text', got exit $actual:" >&2
    sed 's/^/    /' <<<"$output" >&2
    failed=$((failed + 1))
  else
    echo "ok   $name: exit $actual, '$text'"
  fi
done

# A missing map is an error of the invocation, not a property of the image.
set +e
output=$("$checker" "$work/sound.efi" "$work/absent.map" 2>&1)
actual=$?
set -e
if [ "$actual" -eq 2 ] && grep -qF "no such linker map" <<<"$output"; then
  echo "ok   absent map: exit 2"
else
  echo "FAIL absent map: expected exit 2 and 'no such linker map', got exit $actual: $output" >&2
  failed=$((failed + 1))
fi

if [ "$failed" -gt 0 ]; then
  echo "check-efi-image-test: $failed case(s) failed" >&2
  exit 1
fi
echo "check-efi-image-test: all cases passed"

#!/usr/bin/env bash
# Builds the package firmware/TollvanePkg.dsc with EDK II's own build against MdePkg, and leaves
# the driver and the companion as build/edk2/Tollvane.efi and build/edk2/TollvaneBert.efi.
# With `ovmf`, builds instead OVMF from the same tree with the two drivers in its DXE firmware
# volume, after the test platform module tests/edk2/DispatchPlatform (the uefi preset's
# TollvaneDispatchPlatform.efi, or DISPATCH_PLATFORM_IMAGE): build/edk2/OVMF-Tollvane.fd (a DEBUG
# build: its core logs each driver it loads).
#
#   scripts/edk2-build.sh [TARGET]        TARGET: RELEASE (default) or DEBUG
#   scripts/edk2-build.sh ovmf
#
# EDK II is EDK2_DIR when set, else Debian's source package, which scripts/install-deps.sh edk2
# fetches once under build/edk2-src. The tree is only read: BaseTools are built once in a copy
# under build/edk2/BaseTools, and the workspace (Conf, Build) is build/edk2. EDK2_JOBS (default
# 4) bounds the build's jobs. Prints how long each step took. See docs/edk2.md.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
what=package
if [ "${1:-}" = ovmf ]; then
  what=ovmf
  set -- DEBUG
fi
target="${1:-RELEASE}"
case "$target" in
  RELEASE | DEBUG) ;;
  *) echo "edk2-build: unknown target '$target' (expected RELEASE or DEBUG)" >&2; exit 2 ;;
esac
jobs="${EDK2_JOBS:-4}"
work="$root/build/edk2"

seconds_since() { echo "$(( ($(date +%s%N) - $1) / 1000000 ))" | awk '{ printf "%.1f", $1 / 1000 }'; }

start=$(date +%s%N)
"$root/scripts/install-deps.sh" edk2
# (Without symbolic links: EDK II's build compares the real paths of its files with PACKAGES_PATH.)
if [ -n "${EDK2_DIR:-}" ]; then
  edk2="$(cd "$EDK2_DIR" && pwd -P)"
else
  edk2="$(cd "${EDK2_CACHE:-$root/build/edk2-src}/tree" && pwd -P)"
fi
for f in edksetup.sh BaseTools/Makefile MdePkg/MdePkg.dec; do
  [ -f "$edk2/$f" ] || { echo "edk2-build: $edk2 is not an EDK II tree (no $f)" >&2; exit 1; }
done
echo "edk2: EDK II at $edk2 (ready after $(seconds_since "$start") s)"
mkdir -p "$work"

# BaseTools, once per tree: a copy, so that the tree stays as it was fetched or checked out.
tools="$work/BaseTools"
stamp="$tools/.built-from"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$edk2" ]; then
  start=$(date +%s%N)
  rm -rf "$tools"
  cp -a "$edk2/BaseTools" "$tools"
  if ! make -C "$tools" -j "$jobs" >"$work/basetools.log" 2>&1; then
    tail -n 30 "$work/basetools.log" >&2
    echo "edk2-build: BaseTools failed to build (whole log: $work/basetools.log)" >&2
    exit 1
  fi
  echo "$edk2" >"$stamp"
  echo "edk2: BaseTools built in $(seconds_since "$start") s"
fi

# run_build WORKSPACE PACKAGES_PATH LOG BUILD-ARGUMENTS...: EDK II's build; the log kept, its
# errors shown. Conf is always build/edk2/Conf.
run_build() {
  local workspace=$1 packages_path=$2 log=$3
  shift 3
  local arguments=("$@")
  (
  set --  # edksetup.sh reads the positional parameters as its own options
  export WORKSPACE="$workspace"
  export PACKAGES_PATH="$packages_path"
  export EDK_TOOLS_PATH="$tools"
  export CONF_PATH="$work/Conf"
  mkdir -p "$CONF_PATH"
  cd "$workspace"
  set +u  # edksetup.sh reads variables it may not have set
  # shellcheck disable=SC1091
  . "$edk2/edksetup.sh" >/dev/null
  build -a X64 -t GCC5 -b "$target" -n "$jobs" -D TOLLVANE_SOURCE_ROOT="$root" "${arguments[@]}"
  ) >"$log" 2>&1 || {
    grep -E ': error|error:|^Error|ERROR' "$log" | grep -v '^"' | head -n 40 >&2
    echo "edk2-build: EDK II's build failed (whole log: $log)" >&2
    exit 1
  }
}

start=$(date +%s%N)
if [ $what = ovmf ]; then
  # The platform: the tree's own OVMF description, generated under build/edk2 (never copied
  # into the repository), with the package's two drivers added to its components and placed
  # after the ACPI table driver in its DXE firmware volume. Its build's workspace is the tree
  # itself, which EDK II's build needs for the modules OVMF builds twice under other GUIDs;
  # Conf and the output (an absolute OUTPUT_DIRECTORY) stay under build/edk2.
  platform="$work/TollvaneOvmf"
  mkdir -p "$platform"
  sed -e "s|^\\(  OUTPUT_DIRECTORY *=\\).*|\\1 $work/Build/TollvaneOvmfX64|" \
      -e 's|^\(  FLASH_DEFINITION *=\).*|\1 TollvaneOvmf/TollvaneOvmfX64.fdf|' \
      "$edk2/OvmfPkg/OvmfPkgX64.dsc" >"$platform/TollvaneOvmfX64.dsc"
  printf '%s\n' '' '# The package: its classes, its two drivers, their build options; and the test platform' \
    '# module that plays the scenario'"'"'s platform for them (tests/edk2/DispatchPlatform).' \
    '!include firmware/Tollvane.dsc.inc' '[Components]' '  TollvaneOvmf/DispatchPlatform/DispatchPlatform.inf' \
    >>"$platform/TollvaneOvmfX64.dsc"
  # The test platform module is the uefi preset's image (linked from the UEFI harness's parts),
  # placed as a binary module; it waits for the PCD protocol and the CPU architectural protocol
  # (whose page-fault handler the MMIO replay registers). A dependency expression is pushes of
  # GUIDs, ANDs and an end.
  mkdir -p "$platform/DispatchPlatform"
  dispatch_image="${DISPATCH_PLATFORM_IMAGE:-$root/build/uefi/TollvaneDispatchPlatform.efi}"
  [ -f "$dispatch_image" ] || {
    echo "edk2-build: missing $dispatch_image (the uefi preset builds it: make efi)" >&2
    exit 1
  }
  cp "$dispatch_image" "$platform/DispatchPlatform/TollvaneDispatchPlatform.efi"
  cp "$root/tests/edk2/DispatchPlatform/DispatchPlatform.inf" "$platform/DispatchPlatform/"
  python3 - "$platform/DispatchPlatform/TollvaneDispatchPlatform.depex" <<'PY'
import struct, sys, uuid
guids = ["11B34006-D85B-4D0A-A290-D5A571310EF7",  # gPcdProtocolGuid
         "26BACCB1-6F42-11D4-BCE7-0080C73C8881"]  # gEfiCpuArchProtocolGuid
PUSH, AND, END = 0x02, 0x03, 0x08
code = b"".join(bytes([PUSH]) + uuid.UUID(g).bytes_le for g in guids) + bytes([AND]) + bytes([END])
open(sys.argv[1], "wb").write(code)
PY
  # The companion's own expression (the ACPI table protocol) and the protocol the test platform
  # module installs once the driver's entry has returned, when the scenario asks for the
  # companion: a platform orders the two drivers so (docs/edk2.md), here through a rule of the
  # generated volume that gives the companion this expression instead of its .inf's.
  python3 - "$platform/DispatchPlatform/TollvaneBertAfterDriver.depex" <<'PY'
import sys, uuid
guids = ["FFE06BDD-6107-46A6-7BB2-5A9C7EC5275C",  # gEfiAcpiTableProtocolGuid
         "62B118B5-CBF8-49FF-859E-0CC601F7BADA"]  # the test platform module's: the driver returned
PUSH, AND, END = 0x02, 0x03, 0x08
code = b"".join(bytes([PUSH]) + uuid.UUID(g).bytes_le for g in guids) + bytes([AND]) + bytes([END])
open(sys.argv[1], "wb").write(code)
PY
  # (its own includes without a folder are relative to OvmfPkg/, where it no longer is)
  sed -E 's|^!include +([^/[:space:]]+)([[:space:]]*)$|!include OvmfPkg/\1\2|' "$edk2/OvmfPkg/OvmfPkgX64.fdf" |
    awk '{ print } /^INF +MdeModulePkg\/Universal\/Acpi\/AcpiTableDxe\/AcpiTableDxe.inf/ {
         print "INF  TollvaneOvmf/DispatchPlatform/DispatchPlatform.inf"
         print "INF  firmware/Driver/Dxe/Tollvane/Tollvane.inf"
         print "INF  RuleOverride = TOLLVANE_AFTER_DRIVER firmware/Driver/Dxe/TollvaneBert/TollvaneBert.inf" }
       END { print ""
             print "[Rule.Common.DXE_DRIVER.TOLLVANE_AFTER_DRIVER]"
             print "  FILE DRIVER = $(NAMED_GUID) {"
             print "    DXE_DEPEX DXE_DEPEX " depex
             print "    PE32      PE32      $(INF_OUTPUT)/$(MODULE_NAME).efi"
             print "    UI        STRING=\"$(MODULE_NAME)\" Optional"
             print "  }" }' depex="$platform/DispatchPlatform/TollvaneBertAfterDriver.depex" >"$platform/TollvaneOvmfX64.fdf"
  grep -q 'firmware/Driver/Dxe/Tollvane/Tollvane.inf' "$platform/TollvaneOvmfX64.fdf" || {
    echo "edk2-build: the tree's OvmfPkgX64.fdf has no ACPI table driver to place the drivers after" >&2
    exit 1
  }
  # Secure boot built in, as Debian builds its ovmf (whose patch for the shell needs it).
  run_build "$edk2" "$work:$root" "$work/ovmf-build.log" -p TollvaneOvmf/TollvaneOvmfX64.dsc \
    -D SECURE_BOOT_ENABLE=TRUE
  cp "$work/Build/TollvaneOvmfX64/${target}_GCC5/FV/OVMF.fd" "$work/OVMF-Tollvane.fd"
  echo "edk2: OVMF with the drivers in its DXE volume built in $(seconds_since "$start") s: $work/OVMF-Tollvane.fd"
  exit 0
fi
run_build "$work" "$edk2:$root" "$work/build.log" -p firmware/TollvanePkg.dsc
out="$work/Build/Tollvane/${target}_GCC5/X64"
for image in Tollvane TollvaneBert; do
  cp "$out/$image.efi" "$work/$image.efi"
done
echo "edk2: package built in $(seconds_since "$start") s: $work/Tollvane.efi, $work/TollvaneBert.efi"

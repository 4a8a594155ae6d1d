#!/usr/bin/env bash
# Builds the package firmware/TollvanePkg.dsc with EDK II's own build against MdePkg, and leaves
# the driver and the companion as build/edk2/Tollvane.efi and build/edk2/TollvaneBert.efi.
# With `ovmf`, builds instead OVMF from the same tree with the two drivers in its DXE firmware
# volume, after the test platform module tests/edk2/DispatchPlatform: build/edk2/OVMF-Tollvane.fd
# (a DEBUG build: its core logs each driver it loads).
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
    '# module that plays the sibling modules they need (tests/edk2/DispatchPlatform).' \
    '!include firmware/Tollvane.dsc.inc' '[Components]' '  tests/edk2/DispatchPlatform/DispatchPlatform.inf' \
    >>"$platform/TollvaneOvmfX64.dsc"
  # (its own includes without a folder are relative to OvmfPkg/, where it no longer is)
  sed -E 's|^!include +([^/[:space:]]+)([[:space:]]*)$|!include OvmfPkg/\1\2|' "$edk2/OvmfPkg/OvmfPkgX64.fdf" |
    awk '{ print } /^INF +MdeModulePkg\/Universal\/Acpi\/AcpiTableDxe\/AcpiTableDxe.inf/ {
         print "INF  tests/edk2/DispatchPlatform/DispatchPlatform.inf"
         print "INF  firmware/Driver/Dxe/Tollvane/Tollvane.inf"
         print "INF  firmware/Driver/Dxe/TollvaneBert/TollvaneBert.inf" }' >"$platform/TollvaneOvmfX64.fdf"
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

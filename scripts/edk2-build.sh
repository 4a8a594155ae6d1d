#!/usr/bin/env bash
# Builds the package firmware/TollvanePkg.dsc with EDK II's own build against MdePkg, and leaves
# the driver and the companion as build/edk2/Tollvane.efi and build/edk2/TollvaneBert.efi.
#
#   scripts/edk2-build.sh [TARGET]        TARGET: RELEASE (default) or DEBUG
#
# EDK II is EDK2_DIR when set, else Debian's source package, which scripts/install-deps.sh edk2
# fetches once under build/edk2-src. The tree is only read: BaseTools are built once in a copy
# under build/edk2/BaseTools, and the workspace (Conf, Build) is build/edk2. EDK2_JOBS (default
# 4) bounds the build's jobs. Prints how long each step took. See docs/edk2.md.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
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
if [ -n "${EDK2_DIR:-}" ]; then
  edk2="$(cd "$EDK2_DIR" && pwd)"
else
  edk2="$(cd "${EDK2_CACHE:-$root/build/edk2-src}/tree" && pwd)"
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

start=$(date +%s%N)
(
  export WORKSPACE="$work"
  export PACKAGES_PATH="$edk2:$root"
  export EDK_TOOLS_PATH="$tools"
  export CONF_PATH="$work/Conf"
  mkdir -p "$CONF_PATH"
  cd "$work"
  set +u  # edksetup.sh reads variables it may not have set
  # shellcheck disable=SC1091
  . "$edk2/edksetup.sh" >/dev/null
  build -p firmware/TollvanePkg.dsc -a X64 -t GCC5 -b "$target" -n "$jobs" -D TOLLVANE_SOURCE_ROOT="$root"
) >"$work/build.log" 2>&1 || {
  grep -E 'error|Error|ERROR' "$work/build.log" | head -n 40 >&2
  echo "edk2-build: EDK II's build failed (whole log: $work/build.log)" >&2
  exit 1
}
out="$work/Build/Tollvane/${target}_GCC5/X64"
for image in Tollvane TollvaneBert; do
  cp "$out/$image.efi" "$work/$image.efi"
done
echo "edk2: package built in $(seconds_since "$start") s: $work/Tollvane.efi, $work/TollvaneBert.efi"

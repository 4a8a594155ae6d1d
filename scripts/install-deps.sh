#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing. Idempotent.
# As root it installs them; otherwise it prints the exact command and stops.
#
#   scripts/install-deps.sh          the packages of the CMake builds and the tests
#   scripts/install-deps.sh edk2     those, the packages EDK II's build needs, and EDK II itself
#
# With `edk2`, EDK II's source comes from Debian's source package `edk2` (the release the `ovmf`
# package is built from, Debian's patches applied), fetched once and unpacked under
# EDK2_CACHE (default build/edk2-src); the tree is then EDK2_CACHE/tree. With EDK2_DIR set to
# a tree of the user's own, nothing is fetched. See docs/edk2.md.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
want_edk2=0
case "${1:-}" in
  "") ;;
  edk2) want_edk2=1 ;;
  *) echo "install-deps: unknown argument '$1' (expected nothing or 'edk2')" >&2; exit 2 ;;
esac

packages=(cmake make g++ clang clang-format lld llvm pkg-config libyaml-dev libre2-dev nlohmann-json3-dev libcli11-dev
          libgtest-dev libgmock-dev libbenchmark-dev libclang-rt-14-dev libssl-dev
          ovmf qemu-system-x86 linux-image-amd64 busybox-static cpio python3
          chromium lcov)  # the page rendered in a browser (tests/page), make coverage
# EDK II's BaseTools (C tools and the Python build) and its build of a package and of OVMF.
if [ $want_edk2 -eq 1 ]; then
  packages+=(dpkg-dev gcc python3 uuid-dev nasm acpica-tools)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing missing packages: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
fi
[ $want_edk2 -eq 1 ] || exit 0
[ -n "${EDK2_DIR:-}" ] && exit 0

# EDK II's source, once. The unpacked tree is only ever read: the build writes under build/edk2.
cache="${EDK2_CACHE:-$root/build/edk2-src}"
[ -f "$cache/tree/edksetup.sh" ] && exit 0

# The source package needs deb-src entries: the same suites as the machine's Debian deb entries.
if ! apt-cache showsrc edk2 2>/dev/null | grep -q '^Package: edk2$'; then
  src_list=/etc/apt/sources.list.d/tollvane-deb-src.sources
  entries="$(
    {
      # deb822 files: every stanza of type deb from a Debian archive, as type deb-src.
      for f in /etc/apt/sources.list.d/*.sources; do
        if [ -f "$f" ] && [ "$f" != "$src_list" ]; then
          awk -v RS= -v ORS='\n\n' \
            '/(^|\n)Types:[^\n]*deb([ \n]|$)/ && /debian/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f"
        fi
      done
      # one-line entries, written as deb822 stanzas.
      for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        awk '$1 == "deb" && /debian/ {
          i = 2; opts = ""
          if ($2 ~ /^\[/) { while ($i !~ /\]$/) { opts = opts " " $i; i++ } opts = opts " " $i; i++ }
          comps = ""; for (j = i + 2; j <= NF; j++) comps = comps " " $j
          signed = ""; if (match(opts, /signed-by=[^] ]+/)) signed = "Signed-By: " substr(opts, RSTART + 10, RLENGTH - 10) "\n"
          printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:%s\n%s\n", $i, $(i + 1), comps, signed }' "$f"
      done
    }
  )"
  if [ -z "$entries" ]; then
    echo "install-deps: no Debian deb entry found in /etc/apt to derive deb-src entries from" >&2
    exit 1
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "EDK II's source package needs deb-src entries. As root, write them to $src_list:" >&2
    printf '%s\n' "$entries" >&2
    echo "then run apt-get update (or run this script as root)." >&2
    exit 1
  fi
  echo "Adding deb-src entries for the machine's Debian suites: $src_list"
  printf '%s\n' "$entries" >"$src_list"
  apt-get update -qq
fi

echo "Fetching EDK II's source (Debian source package edk2) into $cache"
mkdir -p "$cache"
rm -rf "$cache/unpack"
mkdir "$cache/unpack"
( cd "$cache/unpack" && apt-get source -qq edk2 )
tree="$(find "$cache/unpack" -mindepth 2 -maxdepth 2 -name edksetup.sh -printf '%h\n' | head -n 1)"
[ -n "$tree" ] || { echo "install-deps: the edk2 source package unpacked no tree with edksetup.sh" >&2; exit 1; }
ln -sfn "${tree#"$cache/"}" "$cache/tree"
echo "EDK II: $cache/tree -> $(readlink "$cache/tree")"

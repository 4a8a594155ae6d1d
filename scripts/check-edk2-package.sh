#!/usr/bin/env bash
# Checks that the EDK II package under FIRMWARE_DIR describes the sources the CMake builds use, so
# that the two builds cannot drift apart unnoticed between runs of `make edk2`:
#   - every GUID the headers name (TOLLVANE_GUID) is declared in TollvanePkg.dec with the same
#     value, except MdePkg's own, which MdePkg.dec must declare with the same value when MDEPKG_DEC
#     is given (the CMake build uses the base layer's copy, the EDK II build MdePkg's);
#   - every firmware source outside the host seam (Host/ folders) is listed in exactly one .inf,
#     and every source an .inf lists exists;
#   - the .dsc (with the package's files it includes) names every .inf of the package, and every
#     package path it names exists.
#
#   scripts/check-edk2-package.sh FIRMWARE_DIR [MDEPKG_DEC]
#
# Prints one line per problem, naming the file; exit status 1 when there is any.
set -euo pipefail
firmware="${1:?usage: check-edk2-package.sh FIRMWARE_DIR [MDEPKG_DEC]}"
mdepkg_dec="${2:-}"
[ -z "$mdepkg_dec" ] || mdepkg_dec="$(realpath "$mdepkg_dec")"
cd "$firmware"
dec=TollvanePkg.dec
dsc=TollvanePkg.dsc
problems=0
problem() {
  echo "check-edk2-package: $*"
  problems=$((problems + 1))
}
for f in "$dec" "$dsc"; do
  [ -f "$f" ] || { echo "check-edk2-package: $firmware/$f is missing" >&2; exit 1; }
done

# The GUIDs MdePkg declares, which the base layer keeps a copy of for the CMake build.
mdepkg_guids=" gEfiHobListGuid gEfiAcpiTableProtocolGuid gPcdProtocolGuid "

# A GUID value in one spelling: lower case, no blanks, no leading zeros in a number.
normalise() { tr -d ' \t\r\n' | tr 'A-F' 'a-f' | sed -E 's/0x0*([0-9a-f])/0x\1/g'; }

# dec_value FILE NAME: the value FILE declares for NAME, normalised; empty when it has none.
dec_value() {
  grep -E "^[[:space:]]*$2[[:space:]]*=" "$1" | head -n 1 | sed -E 's/^[^=]*=//; s/#.*//' | normalise || true
}

while IFS= read -r declaration; do
  name=$(sed -E 's/^TOLLVANE_GUID\(([A-Za-z0-9_]+),.*/\1/' <<<"$declaration")
  value=$(sed -E 's/^TOLLVANE_GUID\([A-Za-z0-9_]+,(.*)\);$/\1/' <<<"$declaration" | normalise)
  if [[ "$mdepkg_guids" == *" $name "* ]]; then
    [ -n "$mdepkg_dec" ] || continue
    declared=$(dec_value "$mdepkg_dec" "$name")
    [ -n "$declared" ] || { problem "$name: not declared in $mdepkg_dec"; continue; }
    [ "$declared" = "$value" ] || problem "$name: the headers say $value, $mdepkg_dec says $declared"
    continue
  fi
  declared=$(dec_value "$dec" "$name")
  if [ -z "$declared" ]; then
    problem "$name: named by the headers but not declared in $dec"
  elif [ "$declared" != "$value" ]; then
    problem "$name: the headers say $value, $dec says $declared"
  fi
done < <(find Include -name '*.h' -print0 | sort -z | xargs -0 cat | tr '\n' ' ' |
  grep -oE 'TOLLVANE_GUID\([A-Za-z0-9_]+, *\{[^;]*\}\);' | sed -E 's/ +/ /g; s/\( /(/' || true)

# Sources: every .cpp outside the host seam in exactly one .inf; every listed source exists.
infs=$(find . -name '*.inf' -printf '%P\n' | sort)
listed=$(
  for inf in $infs; do
    dir=$(dirname "$inf")
    awk '/^\[/ { in_sources = ($0 ~ /^\[Sources/) ; next }
         in_sources && NF && $1 !~ /^#/ { print $1 }' "$inf" | while read -r source; do
      if [ ! -f "$dir/$source" ]; then
        echo "MISSING $inf $dir/$source"
      else
        echo "LISTED $inf $(realpath --relative-to=. "$dir/$source")"
      fi
    done
  done
)
while read -r _ inf path; do
  problem "$inf lists $path, which does not exist"
done < <(grep '^MISSING ' <<<"$listed" || true)
while IFS= read -r source; do
  count=$(grep -c " $source\$" <<<"$listed" || true)
  if [ "$count" -eq 0 ]; then
    problem "$source is in no .inf (the EDK II build would leave it out)"
  elif [ "$count" -gt 1 ]; then
    problem "$source is in $count .inf files: $(grep " $source\$" <<<"$listed" | awk '{ print $2 }' | paste -sd' ')"
  fi
done < <(find . -name '*.cpp' -not -path '*/Host/*' -printf '%P\n' | sort)

# The platform description, with the package's files it includes, names every .inf, and names
# nothing that does not exist.
description=$(
  cat "$dsc"
  grep -oE '^!include +firmware/[^[:space:]]+' "$dsc" | awk '{ print $2 }' | while read -r included; do
    if [ -f "${included#firmware/}" ]; then cat "${included#firmware/}"; else echo "MISSING-INCLUDE $included"; fi
  done
)
while read -r _ included; do
  problem "$dsc includes $included, which does not exist"
done < <(grep '^MISSING-INCLUDE ' <<<"$description" || true)
for inf in $infs; do
  grep -qE "(^|[|[:space:]])firmware/$inf([[:space:]]|\{|$)" <<<"$description" || problem "$dsc does not name $inf"
done
while IFS= read -r path; do
  [ -f "${path#firmware/}" ] || problem "$dsc names $path, which does not exist"
done < <(grep -v '^MISSING-INCLUDE ' <<<"$description" | grep -oE 'firmware/[A-Za-z0-9_/.]+\.(inf|dec)' | sort -u)

[ "$problems" -eq 0 ] || exit 1
echo "check-edk2-package: $(wc -w <<<"$infs") .inf files and $dec agree with the sources"

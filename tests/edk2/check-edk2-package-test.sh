#!/usr/bin/env bash
# Tests scripts/check-edk2-package.sh on copies of the package: the copy as it stands must pass,
# and each copy with one drift between the package and the sources must fail with the message
# naming it.
#
#   tests/edk2/check-edk2-package-test.sh SOURCE_DIR
set -euo pipefail
root="$(cd "${1:?usage: check-edk2-package-test.sh SOURCE_DIR}" && pwd)"
checker="$root/scripts/check-edk2-package.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A stand-in for MdePkg.dec with the three GUIDs the base layer keeps copies of (CRLF, as
# EDK II's files are).
write_mdepkg_dec() {
  printf '%s\r\n' '[Guids]' \
    '  gEfiHobListGuid                = { 0x7739F24C, 0x93D7, 0x11D4, { 0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D }}' \
    '[Protocols]' \
    '  gPcdProtocolGuid               = { 0x11B34006, 0xD85B, 0x4D0A, { 0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7 }}' \
    '  gEfiAcpiTableProtocolGuid      = { 0xFFE06BDD, 0x6107, 0x46A6, { 0x7B, 0xB2, 0x5A, 0x9C, 0x7E, 0xC5, 0x27, 0x5C }}' \
    >"$1"
}

# fresh: a copy of the package in $work/firmware and the stand-in $work/MdePkg.dec.
fresh() {
  rm -rf "$work/firmware"
  cp -a "$root/firmware" "$work/firmware"
  write_mdepkg_dec "$work/MdePkg.dec"
}

# expect NAME pass|fail [TEXT]: runs the checker on the copy; a failure must print TEXT.
expect() {
  local name=$1 outcome=$2 text=${3:-}
  local output rc=0
  output=$("$checker" "$work/firmware" "$work/MdePkg.dec" 2>&1) || rc=$?
  if [ "$outcome" = pass ] && [ $rc -ne 0 ]; then
    echo "FAIL $name: the checker refused a sound package:"$'\n'"$output"
    failures=$((failures + 1))
  elif [ "$outcome" = fail ] && { [ $rc -ne 1 ] || ! grep -qF -- "$text" <<<"$output"; }; then
    echo "FAIL $name: expected exit 1 and \"$text\", got exit $rc:"$'\n'"$output"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

fresh
expect "the package as it stands" pass

# Each case: a name, the message the checker must print, and the edit (run in the copy).
cases=(
  "a GUID's value differs in the .dec"
  "gArvexProtocolGuid: the headers say"
  "sed -i 's/0xFD480A76/0xFD480A77/' TollvanePkg.dec"

  "a GUID of the headers is missing from the .dec"
  "gSystemInfoProtocolGuid: named by the headers but not declared in TollvanePkg.dec"
  "sed -i '/gSystemInfoProtocolGuid/d' TollvanePkg.dec"

  "a GUID added to a header only"
  "gNewProtocolGuid: named by the headers but not declared"
  "printf '%s\n' 'TOLLVANE_GUID(gNewProtocolGuid,' '  {0x1, 0x2, 0x3, {0, 1, 2, 3, 4, 5, 6, 7}});' >>Include/Protocol/Arvex.h"

  "the base layer's copy of an MdePkg GUID differs from MdePkg's"
  "gPcdProtocolGuid: the headers say"
  "sed -i 's/0x11B34006/0x11B34007/' ../MdePkg.dec"

  "a new source in no .inf"
  "Library/DebugLib/DebugNew.cpp is in no .inf"
  "touch Library/DebugLib/DebugNew.cpp"

  "a source in two .inf files"
  "Library/DebugLib/DebugLevelMask.cpp is in 2 .inf files"
  "sed -i 's|^  BertLog.cpp|&\n  ../../../Library/DebugLib/DebugLevelMask.cpp|' Driver/Dxe/TollvaneBert/TollvaneBert.inf"

  "an .inf lists a source that is gone"
  "Library/DxeHobLib/DxeHobLib.inf lists Library/DxeHobLib/HobLib.cpp, which does not exist"
  "mv Library/DxeHobLib/HobLib.cpp Library/DxeHobLib/Hob.cpp"

  "the .dsc's include leaves out a library's .inf"
  "TollvanePkg.dsc does not name Library/SystemInfoLib/SystemInfoLib.inf"
  "sed -i '\\|Library/SystemInfoLib/SystemInfoLib.inf|d' Tollvane.dsc.inc"

  "the .dsc includes a file that does not exist"
  "TollvanePkg.dsc includes firmware/Tollvane.dsc.inc, which does not exist"
  "rm Tollvane.dsc.inc"

  "the .dsc names an .inf that does not exist"
  "TollvanePkg.dsc names firmware/Library/Gone/Gone.inf, which does not exist"
  "sed -i 's|^\\[Components\\]|&\n  firmware/Library/Gone/Gone.inf|' TollvanePkg.dsc"
)
for ((i = 0; i < ${#cases[@]}; i += 3)); do
  fresh
  (cd "$work/firmware" && eval "${cases[i + 2]}")
  expect "${cases[i]}" fail "${cases[i + 1]}"
done

[ $failures -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
echo "all cases passed"

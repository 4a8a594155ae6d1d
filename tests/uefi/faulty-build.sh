# Sourced by the fault tests of the real-firmware comparisons: builds one UEFI image from a copy
# of the tracked sources with one line replaced by a faulty one.
#
#   faulty_build WORK FILE LINE FAULTY TARGET
#
# copies every tracked file of $root into WORK/src (replacing what was there), replaces the one
# line of FILE (relative to the tree) that reads exactly LINE by FAULTY, and builds TARGET with
# the uefi preset, its images left in WORK/src/build/uefi. Returns 1, building nothing and
# printing why, when LINE is not in FILE exactly once (the fault would not be the one named).
faulty_build() {
  local work="$1" file="$2" line="$3" faulty="$4" target="$5" src count
  src="$work/src"
  rm -rf "$src"
  mkdir -p "$src"
  (cd "$root" && git ls-files -z | xargs -0 tar -cf - 2>/dev/null) | tar -xf - -C "$src"
  count=$(grep -cxF -- "$line" "$src/$file" || true)
  if [ "$count" != 1 ]; then
    echo "the line is not in $file once; update the fault test"
    return 1
  fi
  LINE="$line" FAULTY="$faulty" awk '$0 == ENVIRON["LINE"] { print ENVIRON["FAULTY"]; next } { print }' \
    "$src/$file" >"$src/$file.new" && mv "$src/$file.new" "$src/$file"
  (cd "$src" && cmake --preset uefi >/dev/null && cmake --build --preset uefi -j "${JOBS:-4}" --target "$target" >/dev/null)
}

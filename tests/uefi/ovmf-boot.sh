# Sourced by the real-firmware comparisons (ovmf-test.sh, ovmf-linux-test.sh): one boot of a FAT
# directory under OVMF in QEMU, the first difference of two compared files, and one scenario's
# block of a console that holds many.
#
#   boot_esp ESP DIR CPU [QEMU_ARG...]
#
# boots ESP (a directory QEMU presents as a FAT drive) with the -cpu value CPU and any further
# QEMU arguments, bounded by $timeout_s seconds, with $qemu and the firmware image $ovmf. The raw
# console goes to DIR/serial.raw, QEMU's errors to DIR/qemu.err, and the console with carriage
# returns and terminal escapes removed to DIR/serial.log. Sets qrc (QEMU's exit status, 124 for
# the time-out) and seconds (the boot's wall time, one decimal).
boot_esp() {
  local esp="$1" dir="$2" cpu="$3" start ms
  shift 3
  start=$(date +%s%N)
  set +e
  timeout "$timeout_s" "$qemu" -machine q35,accel=tcg -nodefaults "$@" -m 2G -display none -serial stdio \
    -cpu "$cpu" -bios "$ovmf" -drive "format=raw,file=fat:rw:$esp" \
    </dev/null >"$dir/serial.raw" 2>"$dir/qemu.err"
  qrc=$?
  set -e
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  seconds="$((ms / 1000)).$(( (ms % 1000) / 100 ))"
  tr -d '\r' <"$dir/serial.raw" | sed -e 's/\x1b\[[0-9;=?]*[A-Za-z]//g' >"$dir/serial.log"
}

#   first_difference EXPECTED ACTUAL NAME
#
# prints the first line at which the files differ (a missing line reads "(nothing)"), the
# expected one as the bench's and the other under NAME, both aligned.
first_difference() {
  awk -v name="$3:" 'NR==FNR { e[FNR]=$0; n=FNR; next }
       { f[FNR]=$0; m=FNR }
       END { pad = "%-" (length(name) > 6 ? length(name) : 6) "s"
             for (i = 1; i <= (n > m ? n : m); i++) if (e[i] != f[i]) {
               printf "  first difference at line %d:\n    %s %s\n    %s %s\n", i,
                      sprintf(pad, "bench:"), (i <= n ? e[i] : "(nothing)"),
                      sprintf(pad, name), (i <= m ? f[i] : "(nothing)"); exit } }' "$1" "$2"
}

#   scenario_block LOG NAME
#
# prints the lines of scenario NAME's block of the serial console LOG: those between
# "TVH scenario NAME" and the next "TVH end NAME". Returns 0 for a whole block, 2 for one that
# began and did not end (the boot ended in it, or another block began inside it), 3 when LOG has
# no block of NAME, 4 when it has more than one.
scenario_block() {
  awk -v start="TVH scenario $2" -v end="TVH end $2" '
    $0 == start { starts++; inside = 1; next }
    inside && $0 == end { ends++; inside = 0; next }
    inside && /^TVH (scenario|warm-up) / { broken = 1 }
    inside { print }
    END { exit starts == 0 ? 3 : starts > 1 ? 4 : (ends == 0 || broken) ? 2 : 0 }' "$1"
}

#!/usr/bin/env bash
# Runs two vxc5l-emu builds through the same boot and shell session in virtual
# time and compares their peripheral traces and console output: a change that
# must not alter what the firmware sees is checked with it.
#
#   tools/compare_traces.sh OLD_EMU NEW_EMU FIRMWARE.elf
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 OLD_EMU NEW_EMU FIRMWARE.elf" >&2; exit 2; }
old="$1" new="$2" elf="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The shell session: the top menu, the RTC menu and each of its commands.
printf 'help\rrtc\r3\r1\r2\r2015\r1\r2\r3\r4\r5\r6\r4\r3\r5\r9\r?\rexit\r' >"$work/session"

status=0
run() {  # name, time limit, input
  for side in old new; do
    emu="$old"
    [ "$side" = new ] && emu="$new"
    "$emu" --clock virtual --rtc 2014-12-31T23:59:50 --led off --time-limit "$2" \
      --trace "$work/$1.$side.trace" "$elf" <"$3" >"$work/$1.$side.out" 2>/dev/null || true
  done
  # The trace file's columns may differ between the builds: compare the ones
  # both have, by the names in their header lines, with repeated accesses (the
  # same instruction, access and value one after the other) taken as one run
  # of its first time, count and last time, whether the file writes each or
  # the run.
  for side in old new; do
    awk '
      NR == 1 {
        for (i = 2; i <= NF; ++i) col[$i] = i - 1
        split("time_ns pc function access address value", want, " ")
        for (k in want) if (!(want[k] in col)) { print "no column " want[k]; exit 1 }
        next
      }
      {
        key = $(col["pc"]) " " $(col["function"]) " " $(col["access"]) " " $(col["address"]) " " $(col["value"])
        n = ("count" in col) ? $(col["count"]) : 1
        last = ("last_ns" in col) ? $(col["last_ns"]) : $(col["time_ns"])
        if (key == run_key) { run_n += n; run_last = last; next }
        if (run_key != "") print run_first, run_key, run_n, run_last
        run_key = key; run_first = $(col["time_ns"]); run_n = n; run_last = last
      }
      END { if (run_key != "") print run_first, run_key, run_n, run_last }
    ' "$work/$1.$side.trace" >"$work/$1.$side.common"
  done
  for kind in common out; do
    if cmp -s "$work/$1.old.$kind" "$work/$1.new.$kind"; then
      echo "$1 $kind: identical ($(wc -l <"$work/$1.new.$kind") lines)"
    else
      echo "$1 $kind: DIFFERENT"
      cmp "$work/$1.old.$kind" "$work/$1.new.$kind" | head -1 || true
      status=1
    fi
  done
}
run boot 0.5 /dev/null
run session 5 "$work/session"
exit $status

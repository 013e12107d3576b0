#!/usr/bin/env bash
# Runs two vxc5l-emu builds through the same boot and shell session in virtual
# time and compares their peripheral traces and console output byte by byte:
# a change that must not alter what the firmware sees is checked with it.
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
  for kind in trace out; do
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

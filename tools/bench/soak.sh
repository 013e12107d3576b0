#!/usr/bin/env bash
# A long run of the real command: console commands and deep-standby cycles in
# one virtual run, with the process's memory at start-up and at the end.
#
#   tools/bench/soak.sh [CYCLES [COMMANDS_PER_CYCLE]]   (default 1000 x 1000)
#
# VXC5L_EMU names another vxc5l-emu to run (to compare two builds).
#
# Each cycle answers COMMANDS_PER_CYCLE top-menu prompts with "help", then
# programs the RTC alarm for the next minute in command 6 and waits for the
# wake report (the standby skipped ahead). The session is a --script in
# virtual time, so the run is the same every time. Memory is the resident
# set size (VmRSS) of vxc5l-emu, sampled once a second from the end of the
# start-up on (the first sample after two seconds).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$here/build}"
emu="${VXC5L_EMU:-$build/emulator/vxc5l-emu}"
firmware="$build/firmware/vxc5l-rtc-demo.elf"
cycles="${1:-1000}"
per_cycle="${2:-1000}"
if ((cycles < 1 || cycles > 1439)); then
  echo "soak: 1 to 1439 cycles (one alarm a minute within a day)" >&2
  exit 2
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
script="$work/soak.txt"
{
  echo "# $cycles cycles of $per_cycle commands and a deep standby"
  for ((i = 1; i <= cycles; i++)); do
    printf 'answer "\\nSAMPLE> " "help\\r" x%d 5s\n' "$per_cycle"
    # The RTC starts at 00:00:00; cycle i sleeps until minute i.
    printf 'expect "\\nSAMPLE> " 5s\n'
    printf 'send "rtc\\r6\\r%d\\r%d\\r"\n' $((i / 60)) $((i % 60))
    printf 'expect "Deep standby mode canceled at..\\r\\n" 120s\n'
  done
  printf 'expect "SAMPLE> " 5s\n'
} >"$script"

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || true; }

"$emu" --rtc 2014-12-31T00:00:00 --script "$script" --stats "$firmware" >/dev/null 2>"$work/err" &
pid=$!
first="" last="" peak=0
sleep 2
while kill -0 "$pid" 2>/dev/null; do
  now="$(rss_kib "$pid")"
  if [ -n "$now" ]; then
    [ -z "$first" ] && first="$now"
    last="$now"
    ((now > peak)) && peak="$now"
  fi
  sleep 1
done
status=0
wait "$pid" || status=$?
grep -v "deep standby at\|woken by the RTC alarm" "$work/err" >&2 || true
echo "soak: $cycles deep-standby cycles, $((cycles * per_cycle)) commands, exit status $status"
echo "soak: resident memory at start-up ${first:-?} KiB, at the end ${last:-?} KiB, peak ${peak} KiB"
exit "$status"

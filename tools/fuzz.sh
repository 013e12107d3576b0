#!/usr/bin/env bash
# Long fuzzing runs: tools/fuzz.sh TARGET SECONDS [libFuzzer options...]
#
#   TARGET   firmware_console (the real image on the emulated board), or a host
#            target: command, siorw, gdb_packet, elf_loader, rtc_battery, emu_options
#   SECONDS  how long to run
#
# The working corpus grows in ${BUILD_DIR:-build}/fuzz/TARGET/corpus (kept
# between runs; the seeds in tests/fuzz/corpus/TARGET are read, never written),
# findings go to ${BUILD_DIR:-build}/fuzz/TARGET/findings. Options after
# SECONDS go to libFuzzer as they are (e.g. -runs=10000000, -fork=2). A
# dictionary tests/fuzz/corpus/TARGET.dict is used when there is one.
# Each finding becomes a regression input in tests/fuzz/regressions/TARGET.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
if [ $# -lt 2 ]; then
  sed -n '2,15p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
target="$1"
seconds="$2"
shift 2
case "$seconds" in
  ''|*[!0-9]*) echo "fuzz.sh: SECONDS must be a whole number" >&2; exit 2 ;;
esac
case "$target" in
  firmware_console) exe="$build/tests/firmware_console_fuzzer" ;;
  command|siorw|gdb_packet|elf_loader|rtc_battery|emu_options) exe="$build/tests/${target}_fuzzer" ;;
  *) echo "fuzz.sh: unknown target '$target'" >&2; exit 2 ;;
esac
if [ ! -x "$exe" ]; then
  echo "fuzz.sh: $exe is missing: build first (tools/build.sh; the fuzz targets need clang)" >&2
  exit 1
fi
work="$build/fuzz/$target"
mkdir -p "$work/corpus" "$work/findings"
corpora=("$work/corpus")
if [ -d "$here/tests/fuzz/corpus/$target" ]; then
  corpora+=("$here/tests/fuzz/corpus/$target")
fi
dict=()
if [ -f "$here/tests/fuzz/corpus/$target.dict" ]; then
  dict=(-dict="$here/tests/fuzz/corpus/$target.dict")
fi
exec "$exe" -max_total_time="$seconds" -print_final_stats=1 "${dict[@]}" \
  -artifact_prefix="$work/findings/" "$@" "${corpora[@]}"

#!/usr/bin/env bash
# Runs per second of the console fuzz target over a fixed set of inputs:
# tools/bench/fuzz_replay.sh [DIR [REPEATS]]
#
# A fuzzing run's own rate depends on what the fuzzer happens to try, which
# differs from run to run; this one does not. Every input in DIR (default: a
# corpus grown once from the seeds, 30000 runs with seed 3 and inputs of up to
# 256 bytes, kept in ${BUILD_DIR:-build}/fuzz/replay-corpus) runs REPEATS times
# (default 5), on one core, with nothing mutated; prints the inputs run and
# the runs per second, start-up (the board's boot and snapshots) left out.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$here/build}"
exe="$build/tests/firmware_console_fuzzer"
if [ ! -x "$exe" ]; then
  echo "fuzz_replay.sh: $exe is missing (the fuzz targets need clang)" >&2
  exit 1
fi
dir="${1:-}"
repeats="${2:-5}"
if [ -z "$dir" ]; then
  dir="$build/fuzz/replay-corpus"
  if [ ! -d "$dir" ]; then
    mkdir -p "$dir"
    "$exe" -runs=30000 -seed=3 -max_len=256 "$dir" "$here/tests/fuzz/corpus/firmware_console" \
      >/dev/null 2>&1
  fi
fi
mapfile -t inputs < <(find "$dir" -maxdepth 1 -type f | sort)
if [ ${#inputs[@]} -eq 0 ]; then
  echo "fuzz_replay.sh: no inputs in $dir" >&2
  exit 1
fi
now() { date +%s.%N; }
# The start-up alone: one input once.
t0=$(now)
"$exe" -runs=1 "${inputs[0]}" >/dev/null 2>&1
t1=$(now)
"$exe" -runs="$repeats" "${inputs[@]}" >/dev/null 2>&1
t2=$(now)
runs=$((${#inputs[@]} * repeats))
awk -v a="$t0" -v b="$t1" -v c="$t2" -v n="$runs" -v k="${#inputs[@]}" 'BEGIN {
  run = (c - b) - (b - a)
  printf "firmware_console_fuzz: %d inputs x %d: %d runs in %.2f s: %.0f runs/s\n", k, n / k, n, run, n / run
}'

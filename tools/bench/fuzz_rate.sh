#!/usr/bin/env bash
# Runs per second of the console fuzz target on the emulated board:
# tools/bench/fuzz_rate.sh [RUNS] [MAX_LEN...]
#
# For each MAX_LEN (default 256 and 1024) one fuzzing run of RUNS inputs
# (default 20000) with a fixed seed, from the seed corpus in a fresh working
# corpus, on one core; prints libFuzzer's average runs per second.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$here/build}"
exe="$build/tests/firmware_console_fuzzer"
if [ ! -x "$exe" ]; then
  echo "fuzz_rate.sh: $exe is missing (the fuzz targets need clang)" >&2
  exit 1
fi
runs="${1:-20000}"
shift || true
lengths=("$@")
if [ ${#lengths[@]} -eq 0 ]; then lengths=(256 1024); fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for len in "${lengths[@]}"; do
  rm -rf "$work/corpus"
  mkdir -p "$work/corpus"
  rate=$("$exe" -runs="$runs" -seed=1 -max_len="$len" -print_final_stats=1 \
    -artifact_prefix="$work/" "$work/corpus" "$here/tests/fuzz/corpus/firmware_console" 2>&1 |
    sed -n 's/^stat::average_exec_per_sec: *//p')
  echo "firmware_console_fuzz: max_len $len, $runs runs: ${rate:-?} runs/s"
done

#!/usr/bin/env bash
# The whole suite's wall time on two cores: tools/bench/suite_time.sh [RUNS [JOBS...]]
#
# For each JOBS (default 2 3 4 6) the suite runs RUNS times (default 3) with
# ctest -jJOBS, bound to two host cores by taskset (CPUS, default 0,1: pick idle
# ones on a shared machine); prints each run's wall
# time and the CPU time of the suite's processes, then the median wall time.
# More jobs than cores lets the cases that wait on a realtime board, gdb or a
# socket overlap the ones that compute. Build first (tools/build.sh).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$here/build}"
runs="${1:-3}"
cpus="${CPUS:-0,1}"
shift || true
jobs=("$@")
if [ ${#jobs[@]} -eq 0 ]; then jobs=(2 3 4 6); fi
log="$(mktemp)"
trap 'rm -f "$log" "$log.time"' EXIT
for j in "${jobs[@]}"; do
  walls=()
  for ((i = 1; i <= runs; i++)); do
    TIMEFORMAT='%R %U %S'
    if ! { time taskset -c "$cpus" ctest --test-dir "$build" -j "$j" >"$log" 2>&1; } 2>"$log.time"; then
      grep -E '\*\*\*|Failed' "$log" >&2 || true
      echo "suite_time.sh: the suite failed" >&2
      exit 1
    fi
    read -r wall user sys <"$log.time"
    walls+=("$wall")
    printf 'j%s run %d: %.2f s wall, %.2f s CPU (%.2f user, %.2f system)\n' "$j" "$i" "$wall" \
      "$(awk -v u="$user" -v s="$sys" 'BEGIN{print u + s}')" "$user" "$sys"
  done
  median=$(printf '%s\n' "${walls[@]}" | sort -n | awk '{a[NR]=$1} END{print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}')
  printf 'j%s: median %.2f s of %d runs\n' "$j" "$median" "$runs"
done

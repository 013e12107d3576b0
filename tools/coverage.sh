#!/usr/bin/env bash
# Line coverage of the firmware sources, as the test suite executes them on
# the emulated board: tools/coverage.sh [ctest options...]
#
# The suite runs with VXC5L_COVERAGE_FILE set, so that every board records the
# translated blocks it executes; the blocks are placed in source lines through
# the ELF's line table, written as lcov's .info and turned into HTML with
# genhtml. A view for people: there is no threshold.
#
# Output: ${BUILD_DIR:-build}/coverage/firmware.info and .../html/index.html
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
BUILD_DIR="$build" "$here/tools/build.sh"
out="$build/coverage"
rm -rf "$out"
mkdir -p "$out"
export VXC5L_COVERAGE_FILE="$out/blocks.txt"
# The view is wanted whatever the suite's verdict; ctest reports failures itself.
ctest --test-dir "$build" -j "${CTEST_PARALLEL_LEVEL:-4}" "$@" || echo "coverage.sh: some tests failed" >&2
unset VXC5L_COVERAGE_FILE
if [ ! -s "$out/blocks.txt" ]; then
  echo "coverage.sh: no board recorded anything" >&2
  exit 1
fi
python3 "$here/tools/coverage/firmware_lcov.py" "$build/firmware/vxc5l-rtc-demo.elf" \
  "$out/blocks.txt" "$out/firmware.info" "$here"
genhtml --quiet --title "VX/C5L firmware" --prefix "$here" \
  --output-directory "$out/html" "$out/firmware.info"
echo "coverage.sh: $out/html/index.html"

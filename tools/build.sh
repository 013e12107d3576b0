#!/usr/bin/env bash
# Configures and builds everything (firmware image, vxc5l-emu, tests) into
# ${BUILD_DIR:-build}, with ${CMAKE_BUILD_PARALLEL_LEVEL:-one job per core}.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
"$here/tools/setup.sh"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -G Ninja >/dev/null
fi
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

#!/usr/bin/env bash
# Builds everything and runs the whole test suite.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
BUILD_DIR="$build" "$here/tools/build.sh"
# Four jobs more than cores: the cases that wait on a realtime board, gdb or a
# socket start early and overlap the ones that compute.
ctest --test-dir "$build" --output-on-failure -j "$(($(nproc) + 4))" "$@"

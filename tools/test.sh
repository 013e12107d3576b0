#!/usr/bin/env bash
# Builds everything and runs the whole test suite.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
BUILD_DIR="$build" "$here/tools/build.sh"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"

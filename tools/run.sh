#!/usr/bin/env bash
# Builds everything and boots the firmware on the emulated board, with the
# serial console in this terminal. Options go to vxc5l-emu (see --help).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
BUILD_DIR="$build" "$here/tools/build.sh" >&2
exec "$build/emulator/vxc5l-emu" "$@" "$build/firmware/vxc5l-rtc-demo.elf"

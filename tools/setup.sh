#!/usr/bin/env bash
# Installs what this project needs from Debian's packages, when it is missing.
# Safe to run again: it installs nothing that is already there.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
  libunicorn-dev libgtest-dev libgmock-dev
  picocom socat libcli11-dev
  qemu-system-arm gdb-multiarch
  clang libclang-rt-14-dev
  lcov python3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# gdb-multiarch's own Python modules come without compiled bytecode, and gdb
# writes none: every start of it compiles them again (some 30 ms of the 120 a
# batch gdb takes to start). Compiled once here, by gdb's own Python, where
# this user may write there; otherwise they stay as they are.
gdb_python=/usr/share/gdb/python
if [ -d "$gdb_python" ] && [ -w "$gdb_python" ] && command -v gdb-multiarch >/dev/null; then
  gdb-multiarch -q -nx -batch \
    -ex "python import compileall; compileall.compile_dir('$gdb_python', quiet=1)" >/dev/null 2>&1 ||
    true
fi

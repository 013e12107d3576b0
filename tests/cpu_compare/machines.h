// Runs the scenario program on our board (in this process) and on QEMU's
// vexpress-a9 (its GDB stub on loopback, read with gdb-multiarch in batch
// mode) and returns the results area of each.
#pragma once

#include <filesystem>
#include <string>

#include "cpu_compare/records.h"

namespace vxc5l::cpu_compare {

// The program built for each machine's interrupt controller address
// (VXC5L_CPU_COMPARE_BOARD_ELF, VXC5L_CPU_COMPARE_QEMU_ELF).
std::filesystem::path board_program();
std::filesystem::path qemu_program();

// Throws std::runtime_error with what went wrong (the program did not reach
// `done`, a violation, a tool that would not start, ...).
Results run_on_board(const std::filesystem::path& elf);
Results run_on_qemu(const std::filesystem::path& elf);

}  // namespace vxc5l::cpu_compare

// The linked firmware image as its disassembler shows it, for the tests that
// check properties of the machine code itself (no floating point where the
// FPU must not be touched, the barriers of the start-up).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vxc5l::image {

struct Insn {
  std::uint32_t addr = 0;
  std::string mnemonic;
  std::string operands;
};

struct Function {
  std::uint32_t addr = 0;
  std::vector<Insn> insns;
};

// Every symbol objdump starts a block at, by name. Empty when the image
// cannot be disassembled.
std::map<std::string, Function> disassemble(const std::string& elf);

// A floating-point or Advanced SIMD instruction.
bool is_vfp(const Insn& i);

// The function a direct branch or call leads to (by the symbol objdump
// names), if `i` is one.
std::optional<std::string> branch_target(const Insn& i);

// A branch through a register or a load into the PC, other than a return.
bool is_indirect(const Insn& i);

// The function behind a long-branch veneer (`__..._veneer`), from its literal.
std::optional<std::string> veneer_target(const std::map<std::string, Function>& functions,
                                         const Function& veneer);

}  // namespace vxc5l::image

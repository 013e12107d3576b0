/*
 * Runs objdump over a linked ELF image and turns its text output into functions keyed by symbol
 * name, each with its address and instruction list. The remaining functions classify parsed
 * instructions by matching mnemonic and operand text, so they depend on the spelling objdump uses.
 * A caller first obtains the map from disassemble, passes its instructions to the classifiers, and
 * hands the same map back to veneer_target.
 */
#include "firmware/image_disassembly.h"

#include <regex>
#include <sstream>

#include "support/process.h"

#ifndef VXC5L_OBJDUMP
#define VXC5L_OBJDUMP "arm-none-eabi-objdump"
#endif

namespace vxc5l::image {

std::map<std::string, Function> disassemble(const std::string& elf) {
  // Leaving out the raw encoding makes the mnemonic the first field after the address, where the
  // insn pattern expects it.
  const auto r = test::run_process({VXC5L_OBJDUMP, "-d", "--no-show-raw-insn", elf});
  std::map<std::string, Function> functions;
  if (r.status != 0) return functions;
  static const std::regex header(R"(^([0-9a-f]+) <(.+)>:$)");
  static const std::regex insn(R"(^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$)");
  // Instruction lines before the first header have no owner and are dropped. Map nodes do not
  // move, so the pointer survives later insertions.
  Function* current = nullptr;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_match(line, m, header)) {
      current = &functions[m[2]];
      current->addr = static_cast<std::uint32_t>(std::stoul(m[1], nullptr, 16));
    } else if (current != nullptr && std::regex_match(line, m, insn)) {
      current->insns.push_back(
          {static_cast<std::uint32_t>(std::stoul(m[1], nullptr, 16)), m[2], m[3]});
    }
  }
  return functions;
}

// Every UAL mnemonic of the floating-point and Advanced SIMD instructions
// starts with 'v'; the pre-UAL forms and coprocessor access to cp10/cp11 too.
bool is_vfp(const Insn& i) {
  static const std::regex coproc(R"(^(mcr|mrc|mcrr|mrrc|ldc|stc|cdp)2?[a-z]*$)");
  static const std::regex fp_coproc(R"(^p?1[01],)");
  static const std::regex pre_ual(
      R"(^f(ld|st|mx|mr|mdr|mrd|cpy|add|sub|mul|div|cmp|abs|neg|sqrt|si|ui|to)[a-z0-9]*$)");
  if (!i.mnemonic.empty() && i.mnemonic[0] == 'v') return true;
  if (std::regex_match(i.mnemonic, coproc)) return std::regex_search(i.operands, fp_coproc);
  return std::regex_match(i.mnemonic, pre_ual);
}

std::optional<std::string> branch_target(const Insn& i) {
  static const std::regex direct(
      R"(^b(l|lx)?(eq|ne|cs|cc|hs|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)?(\.w|\.n)?$)");
  // The captured name stops at a plus sign, so a branch to LedOn+0x10 yields LedOn.
  static const std::regex target(R"(<([^+>]+)(\+0x[0-9a-f]+)?>)");
  std::smatch m;
  if (!std::regex_match(i.mnemonic, direct) || !std::regex_search(i.operands, m, target))
    return std::nullopt;
  return m[1].str();
}

bool is_indirect(const Insn& i) {
  static const std::regex bx_reg(R"(^(bx|blx)[a-z]*(\.n|\.w)?$)");
  static const std::regex to_pc(R"(^(ldr|mov)[a-z]*(\.n|\.w)?$)");
  // rfind at position 0 is a starts-with test; bx lr is a return and is not reported.
  if (std::regex_match(i.mnemonic, bx_reg)) return i.operands.rfind("lr", 0) != 0;
  if (std::regex_match(i.mnemonic, to_pc))
    return i.operands.rfind("pc,", 0) == 0 && i.operands.find("lr") == std::string::npos;
  return false;
}

std::optional<std::string> veneer_target(const std::map<std::string, Function>& functions,
                                         const Function& veneer) {
  static const std::regex word(R"(^0x([0-9a-f]+)$)");
  for (const Insn& i : veneer.insns) {
    std::smatch m;
    if (i.mnemonic != ".word" || !std::regex_match(i.operands, m, word)) continue;
    // Bit 0 of a branch address selects Thumb state, so a literal of 0x12c9 is looked up as
    // 0x12c8.
    const auto dest = static_cast<std::uint32_t>(std::stoul(m[1], nullptr, 16)) & ~1U;
    for (const auto& [name, f] : functions)
      if (f.addr == dest) return name;
  }
  return std::nullopt;
}

}  // namespace vxc5l::image

// Interrupt entries save no floating-point register, so nothing that can run
// in interrupt context may touch the floating-point unit. Checked on the
// linked image: disassemble it, walk the call graph from the interrupt entry
// points and the handlers, and look for any VFP instruction on the way.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#ifndef VXC5L_OBJDUMP
#define VXC5L_OBJDUMP "arm-none-eabi-objdump"
#endif

namespace {

struct Insn {
  std::string mnemonic;
  std::string operands;
};

struct Function {
  std::uint32_t addr = 0;
  std::vector<Insn> insns;
};

std::map<std::string, Function> disassemble(const std::string& elf) {
  const std::string cmd = std::string(VXC5L_OBJDUMP) + " -d --no-show-raw-insn '" + elf + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  std::map<std::string, Function> functions;
  if (!pipe) return functions;
  static const std::regex header(R"(^([0-9a-f]+) <(.+)>:$)");
  static const std::regex insn(R"(^\s*[0-9a-f]+:\s+(\S+)\s*(.*)$)");
  Function* current = nullptr;
  char buf[1024];
  while (std::fgets(buf, sizeof buf, pipe.get()) != nullptr) {
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    std::smatch m;
    if (std::regex_match(line, m, header)) {
      current = &functions[m[2]];
      current->addr = static_cast<std::uint32_t>(std::stoul(m[1], nullptr, 16));
    } else if (current != nullptr && std::regex_match(line, m, insn)) {
      current->insns.push_back({m[1], m[2]});
    }
  }
  return functions;
}

// A floating-point or Advanced SIMD instruction: every UAL mnemonic of those
// starts with 'v'; the pre-UAL forms and coprocessor access to cp10/cp11 too.
bool is_vfp(const Insn& i) {
  static const std::regex coproc(R"(^(mcr|mrc|mcrr|mrrc|ldc|stc|cdp)2?[a-z]*$)");
  static const std::regex fp_coproc(R"(\bp1[01]\b)");
  static const std::regex pre_ual(
      R"(^f(ld|st|mx|mr|mdr|mrd|cpy|add|sub|mul|div|cmp|abs|neg|sqrt|si|ui|to)[a-z0-9]*$)");
  if (i.mnemonic[0] == 'v') return true;
  if (std::regex_match(i.mnemonic, coproc)) return std::regex_search(i.operands, fp_coproc);
  return std::regex_match(i.mnemonic, pre_ual);
}

const std::regex& direct_branch() {
  static const std::regex r(
      R"(^b(l|lx)?(eq|ne|cs|cc|hs|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)?(\.w|\.n)?$)");
  return r;
}

// Branches through a register or a load into the PC, other than returns.
bool is_indirect(const Insn& i) {
  static const std::regex bx_reg(R"(^(bx|blx)[a-z]*(\.n|\.w)?$)");
  static const std::regex to_pc(R"(^(ldr|mov)[a-z]*(\.n|\.w)?$)");
  if (std::regex_match(i.mnemonic, bx_reg)) return i.operands.rfind("lr", 0) != 0;
  if (std::regex_match(i.mnemonic, to_pc))
    return i.operands.rfind("pc,", 0) == 0 && i.operands.find("lr") == std::string::npos;
  return false;
}

TEST(NoVfpInInterruptContext, CallGraphFromTheEntriesHasNoFloatingPoint) {
  const auto functions = disassemble(VXC5L_FIRMWARE_ELF);
  ASSERT_FALSE(functions.empty()) << "could not disassemble " << VXC5L_FIRMWARE_ELF << " with "
                                  << VXC5L_OBJDUMP;
  std::map<std::uint32_t, std::string> by_addr;
  for (const auto& [name, f] : functions) by_addr[f.addr] = name;

  // Entry points; Sample_OSTM0_Interrupt is reached through the handler
  // table, the only indirect call allowed (in Userdef_INTC_HandlerExe).
  const std::vector<std::string> roots{"irq_handler",
                                       "fiq_handler",
                                       "INTC_Handler_Interrupt",
                                       "FiqHandler_Interrupt",
                                       "Userdef_INTC_HandlerExe",
                                       "Sample_OSTM0_Interrupt",
                                       "LedOn",
                                       "LedOff",
                                       "VXC_IO_RegWrite_16",
                                       "VXC_IO_RegRead_16",
                                       "Userdef_INTC_Dummy_Interrupt"};
  const std::set<std::string> indirect_allowed{"Userdef_INTC_HandlerExe"};

  std::set<std::string> seen;
  std::vector<std::string> todo(roots.begin(), roots.end());
  static const std::regex target(R"(<([^+>]+)(\+0x[0-9a-f]+)?>)");
  static const std::regex word(R"(^0x([0-9a-f]+)$)");
  while (!todo.empty()) {
    const std::string name = todo.back();
    todo.pop_back();
    if (!seen.insert(name).second) continue;
    const auto it = functions.find(name);
    ASSERT_NE(it, functions.end()) << name << " is not in the image";
    const bool veneer = name.rfind("__", 0) == 0;
    for (const Insn& i : it->second.insns) {
      EXPECT_FALSE(is_vfp(i)) << name << ": " << i.mnemonic << " " << i.operands;
      std::smatch m;
      if (std::regex_match(i.mnemonic, direct_branch()) &&
          std::regex_search(i.operands, m, target)) {
        if (m[1] != name) todo.push_back(m[1]);
      } else if (veneer && i.mnemonic == ".word" && std::regex_match(i.operands, m, word)) {
        // A long-branch veneer: its literal is the real target.
        const auto dest =
            by_addr.find(static_cast<std::uint32_t>(std::stoul(m[1], nullptr, 16)) & ~1U);
        ASSERT_NE(dest, by_addr.end()) << name << " leads to no function";
        todo.push_back(dest->second);
      } else if (!veneer && is_indirect(i)) {
        EXPECT_TRUE(indirect_allowed.count(name) != 0)
            << name << " branches where the walk cannot follow: " << i.mnemonic << " "
            << i.operands;
      }
    }
  }
  // The walk did reach the field access under the LED functions.
  EXPECT_TRUE(seen.count("VXC_IO_RegWrite_16"));
  EXPECT_TRUE(seen.count("Userdef_INTC_UndefId"));
  EXPECT_TRUE(seen.count("Userdef_FIQ_HandlerExe"));
}

// The check itself recognises floating-point code when it sees it.
TEST(NoVfpInInterruptContext, DetectorRecognisesFloatingPointInstructions) {
  struct Case {
    Insn insn;
    bool vfp;
  };
  const Case cases[] = {
      {{"vmov", "s0, r0"}, true},
      {{"vpush", "{d8}"}, true},
      {{"vmrs", "APSR_nzcv, fpscr"}, true},
      {{"vldr", "d0, [r3]"}, true},
      {{"mcr", "p10, 7, r0, cr8, cr0, 0"}, true},
      {{"fldmiax", "r0, {d0}"}, true},
      {{"mcr", "p15, 0, r0, c12, c0, 0"}, false},
      {{"ldr", "r0, [r1]"}, false},
      {{"bl", "12c8 <LedOn>"}, false},
      {{"srsdb", "sp!, #31"}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_vfp(c.insn), c.vfp) << c.insn.mnemonic << " " << c.insn.operands;
}

}  // namespace

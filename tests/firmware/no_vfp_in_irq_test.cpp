// Interrupt entries save no floating-point register, so nothing that can run
// in interrupt context may touch the floating-point unit. Checked on the
// linked image: disassemble it, walk the call graph from the interrupt entry
// points and the handlers, and look for any VFP instruction on the way.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "firmware/image_disassembly.h"

namespace {

using vxc5l::image::Insn;
using vxc5l::image::branch_target;
using vxc5l::image::disassemble;
using vxc5l::image::is_indirect;
using vxc5l::image::is_vfp;
using vxc5l::image::veneer_target;

TEST(NoVfpInInterruptContext, CallGraphFromTheEntriesHasNoFloatingPoint) {
  const auto functions = disassemble(VXC5L_FIRMWARE_ELF);
  ASSERT_FALSE(functions.empty()) << "could not disassemble " << VXC5L_FIRMWARE_ELF << " with "
                                  << VXC5L_OBJDUMP;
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
  while (!todo.empty()) {
    const std::string name = todo.back();
    todo.pop_back();
    if (!seen.insert(name).second) continue;
    const auto it = functions.find(name);
    ASSERT_NE(it, functions.end()) << name << " is not in the image";
    if (name.size() > 7 && name.compare(name.size() - 7, 7, "_veneer") == 0) {
      // A long-branch veneer: its literal is the real target.
      const auto dest = veneer_target(functions, it->second);
      ASSERT_TRUE(dest.has_value()) << name << " leads to no function";
      todo.push_back(*dest);
      continue;
    }
    for (const Insn& i : it->second.insns) {
      EXPECT_FALSE(is_vfp(i)) << name << ": " << i.mnemonic << " " << i.operands;
      if (const auto target = branch_target(i)) {
        if (*target != name) todo.push_back(*target);
      } else if (is_indirect(i)) {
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
      {{0, "vmov", "s0, r0"}, true},
      {{0, "vpush", "{d8}"}, true},
      {{0, "vmrs", "APSR_nzcv, fpscr"}, true},
      {{0, "vldr", "d0, [r3]"}, true},
      {{0, "mcr", "p10, 7, r0, cr8, cr0, 0"}, true},
      {{0, "mcr", "10, 7, r0, cr8, cr0, {0}"}, true},  // as the disassembler writes it
      {{0, "mcr", "15, 0, r0, cr1, cr0, {2}"}, false},
      {{0, "fldmiax", "r0, {d0}"}, true},
      {{0, "mcr", "p15, 0, r0, c12, c0, 0"}, false},
      {{0, "ldr", "r0, [r1]"}, false},
      {{0, "bl", "12c8 <LedOn>"}, false},
      {{0, "srsdb", "sp!, #31"}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_vfp(c.insn), c.vfp) << c.insn.mnemonic << " " << c.insn.operands;
}

}  // namespace

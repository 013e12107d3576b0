/*
 * Looks for missing barriers and early floating-point use by matching patterns in disassembled
 * instructions; nothing is executed. The cp15 decoder and the small predicates built on it
 * classify single instructions, and three passes combine them. The first pass looks at each
 * function alone, while the other two also relate the entry function to what it calls. All passes
 * append to one list of findings, which check_start_up returns.
 */
#include "firmware/start_up_check.h"

#include <cstdio>
#include <optional>
#include <regex>
#include <set>

namespace vxc5l::image {
namespace {

// A cp15 register or operation by its encoding (opc1, CRn, CRm, opc2).
struct Cp15 {
  // True for mcr, which writes the coprocessor register, and false for mrc, which reads it.
  bool write = false;
  int opc1 = 0, crn = 0, crm = 0, opc2 = 0;
};

// Decodes an mcr or mrc on coprocessor 15 and gives nothing for other instructions. For example,
// mcr with "15, 0, r0, cr1, cr0, {0}" gives a write with opc1 0, CRn 1, CRm 0 and opc2 0, which is
// SCTLR. An absent opc2 counts as 0.
std::optional<Cp15> cp15(const Insn& i) {
  // A condition suffix is accepted, so a conditional write needs its barrier too.
  static const std::regex mnemonic(R"(^(mcr|mrc)(eq|ne|cs|cc|hi|ls|ge|lt|gt|le|al)?$)");
  static const std::regex ops(
      R"(^p?15, (\d+), \w+, c?r?(\d+), c?r?(\d+)(?:, \{?(\d+)\}?)?\s*(@.*)?$)");
  std::smatch m, o;
  if (!std::regex_match(i.mnemonic, m, mnemonic) || !std::regex_match(i.operands, o, ops))
    return std::nullopt;
  return Cp15{m[1] == "mcr", std::stoi(o[1]), std::stoi(o[2]), std::stoi(o[3]),
              o[4].matched ? std::stoi(o[4]) : 0};
}

// The system control registers after whose writes an ISB is required.
const char* control_register_written(const Insn& i) {
  // FPEXC is written by vmsr and not through cp15, so it is recognised by its operand text before
  // the decoder is tried.
  if (i.mnemonic == "vmsr" && i.operands.rfind("fpexc,", 0) == 0) return "FPEXC";
  const auto c = cp15(i);
  if (!c || !c->write) return nullptr;
  struct Reg {
    int opc1, crn, crm, opc2;
    const char* name;
  };
  static const Reg regs[] = {{0, 1, 0, 0, "SCTLR"}, {0, 1, 0, 1, "ACTLR"}, {0, 1, 0, 2, "CPACR"},
                             {0, 2, 0, 0, "TTBR0"}, {0, 2, 0, 2, "TTBCR"}, {0, 3, 0, 0, "DACR"},
                             {0, 12, 0, 0, "VBAR"}};
  for (const Reg& r : regs)
    if (c->opc1 == r.opc1 && c->crn == r.crn && c->crm == r.crm && c->opc2 == r.opc2)
      return r.name;
  return nullptr;
}

bool is_sctlr_write(const Insn& i) {
  const char* reg = control_register_written(i);
  return reg != nullptr && std::string(reg) == "SCTLR";
}

// TLB maintenance (CRn 8), instruction-cache and branch-predictor
// invalidation (CRn 7 with CRm 5, or CRm 1 for the Inner Shareable forms).
bool is_tlb_bp_ic_invalidation(const Insn& i) {
  const auto c = cp15(i);
  if (!c || !c->write || c->opc1 != 0) return false;
  if (c->crn == 8) return true;
  return c->crn == 7 && (c->crm == 5 || (c->crm == 1 && (c->opc2 == 0 || c->opc2 == 6)));
}

// Data-cache maintenance by set and way (invalidate, clean, clean and invalidate).
bool is_set_way(const Insn& i) {
  const auto c = cp15(i);
  return c && c->write && c->opc1 == 0 && c->crn == 7 && c->opc2 == 2 &&
         (c->crm == 6 || c->crm == 10 || c->crm == 14);
}

// Compares the mnemonic alone, so the option of a DSB is not looked at and a barrier with a
// condition suffix does not count.
bool is(const Insn& i, const char* barrier) { return i.mnemonic == barrier; }

// Matches the str and stm families with their suffixes, such as strd or stmia. A push is not
// matched, so saving registers does not count as a table store.
bool is_store(const Insn& i) {
  static const std::regex store(R"(^(str|stm)[a-z]*(\.w|\.n)?$)");
  return std::regex_match(i.mnemonic, store);
}

// Where code leaves `function`: a call, a branch to another function, a return.
bool leaves(const std::string& function, const Insn& i) {
  // A direct branch is decided here by its target alone: one that stays inside the function, such
  // as a loop's closing branch, does not leave it.
  if (const auto target = branch_target(i)) return *target != function;
  if (i.mnemonic == "bx" || i.mnemonic == "blx") return true;
  if (i.mnemonic == "pop" || i.mnemonic.rfind("ldm", 0) == 0)
    return i.operands.find("pc") != std::string::npos;
  return false;
}

// Gives the start of a finding: an instruction at 0x21c in a function at 0x200 yields the
// function's name followed by "+0x1c: ".
std::string where(const std::string& function, const Function& f, const Insn& i) {
  char offset[16];
  std::snprintf(offset, sizeof offset, "+0x%x", i.addr - f.addr);
  return function + offset + ": ";
}

// Reads the instructions in the order they are listed and does not follow branches, so "followed
// by" means the next entry in the list.
void check_barriers(const std::string& name, const Function& f, std::vector<std::string>& out) {
  const auto& insns = f.insns;
  std::optional<std::size_t> last_set_way;
  for (std::size_t k = 0; k < insns.size(); ++k) {
    const Insn& i = insns[k];
    if (const char* reg = control_register_written(i)) {
      // A write that ends the function is reported as well, since no ISB can follow it there.
      if (k + 1 >= insns.size() || !is(insns[k + 1], "isb"))
        out.push_back(where(name, f, i) + "write to " + reg + " not followed by an ISB");
    }
    // Several invalidations in a row share one DSB and ISB, so only the last of a run is tested
    // and a run gives at most one finding. The size test comes first and keeps both look-aheads
    // inside the list.
    if (is_tlb_bp_ic_invalidation(i) &&
        (k + 1 >= insns.size() || !is_tlb_bp_ic_invalidation(insns[k + 1]))) {
      if (k + 2 >= insns.size() || !is(insns[k + 1], "dsb") || !is(insns[k + 2], "isb"))
        out.push_back(where(name, f, i) +
                      "TLB, branch predictor or instruction cache invalidation not followed by "
                      "a DSB and an ISB");
    }
    if (is_set_way(i)) last_set_way = k;
  }
  if (last_set_way) {
    // After the loop's last operation the code may close the loop, but it
    // must complete the maintenance before it leaves the function or writes
    // a control register.
    bool done = false;
    // The pair is tested before the exit conditions, and the ISB must come directly after the DSB.
    // In "set and way, subs, bge back, dsb, isb" the branch stays in the function, so the scan
    // reaches the pair.
    for (std::size_t k = *last_set_way + 1; k + 1 < insns.size(); ++k) {
      if (is(insns[k], "dsb") && is(insns[k + 1], "isb")) {
        done = true;
        break;
      }
      if (leaves(name, insns[k]) || control_register_written(insns[k]) != nullptr) break;
    }
    if (!done)
      out.push_back(where(name, f, insns[*last_set_way]) +
                    "data cache loop by set and way not followed by a DSB and an ISB");
  }
}

// Finds the function that sets up the table by what it does, so the rule does not depend on its
// name.
bool writes_ttbr0(const Function& f) {
  for (const Insn& i : f.insns) {
    const char* reg = control_register_written(i);
    if (reg != nullptr && std::string(reg) == "TTBR0") return true;
  }
  return false;
}

// The translation table is written by the function that sets TTBR0; its last
// store must be followed by a DSB in that function, or its caller must issue
// one between the call and the SCTLR write that turns the MMU on.
void check_table_completed(const std::map<std::string, Function>& functions,
                           const std::string& entry, std::vector<std::string>& out) {
  for (const auto& [name, f] : functions) {
    if (!writes_ttbr0(f)) continue;
    bool completed = false;
    std::optional<std::size_t> last_store;
    for (std::size_t k = 0; k < f.insns.size(); ++k)
      if (is_store(f.insns[k])) last_store = k;
    // Without a store the scan begins at the first instruction, and a DSB anywhere in the function
    // is enough.
    for (std::size_t k = last_store ? *last_store + 1 : 0; k < f.insns.size(); ++k)
      if (is(f.insns[k], "dsb")) completed = true;
    const auto caller = functions.find(entry);
    if (!completed && caller != functions.end() && name != entry) {
      bool after_call = false;
      for (const Insn& i : caller->second.insns) {
        // Instructions before the call are ignored, so an earlier SCTLR write in the caller does
        // not end the search. After the call, the first SCTLR write ends it and a later DSB comes
        // too late.
        if (branch_target(i) == name) after_call = true;
        if (after_call && is(i, "dsb")) completed = true;
        if (after_call && is_sctlr_write(i)) break;
      }
    }
    if (!completed)
      out.push_back(name + ": translation table stores not completed by a DSB before the MMU "
                           "is turned on");
  }
}

// Everything the reset handler runs before its FPEXC write: its own
// instructions up to there and whatever they call.
void check_no_fp_before_enable(const std::map<std::string, Function>& functions,
                               const std::string& entry, std::vector<std::string>& out) {
  const auto it = functions.find(entry);
  if (it == functions.end()) {
    out.push_back(entry + ": not in the image");
    return;
  }
  std::vector<std::string> todo;
  bool enabled = false;
  for (const Insn& i : it->second.insns) {
    // Tested before is_vfp, so the enabling write is never itself reported.
    if (i.mnemonic == "vmsr" && i.operands.rfind("fpexc,", 0) == 0) {
      enabled = true;
      break;
    }
    if (is_vfp(i))
      out.push_back(where(entry, it->second, i) + "floating-point instruction " + i.mnemonic +
                    " before the FPU is enabled");
    if (const auto target = branch_target(i); target && *target != entry) todo.push_back(*target);
  }
  // Without an FPEXC write the loop above has covered the whole entry function, and its callees
  // are still examined below.
  if (!enabled) out.push_back(entry + ": never enables the FPU");
  std::set<std::string> seen{entry};
  while (!todo.empty()) {
    const std::string name = todo.back();
    todo.pop_back();
    // Each function is examined once, which also ends the walk when functions call each other in a
    // circle.
    if (!seen.insert(name).second) continue;
    const auto f = functions.find(name);
    if (f == functions.end()) {
      out.push_back(name + ": called before the FPU is enabled, but not in the image");
      continue;
    }
    // A linker veneer only passes control on, so its destination is queued and its own jump is not
    // reported as an indirect branch. The length test keeps the subtraction from wrapping on short
    // names.
    if (name.size() > 7 && name.compare(name.size() - 7, 7, "_veneer") == 0) {
      if (const auto dest = veneer_target(functions, f->second)) todo.push_back(*dest);
      continue;
    }
    for (const Insn& i : f->second.insns) {
      if (is_vfp(i))
        out.push_back(where(name, f->second, i) + "floating-point instruction " + i.mnemonic +
                      " before the FPU is enabled");
      // Callees are scanned in full, whichever path would be taken, and each direct branch to
      // another function adds work to the list.
      if (const auto target = branch_target(i); target && *target != name)
        todo.push_back(*target);
      else if (is_indirect(i))
        out.push_back(where(name, f->second, i) +
                      "indirect branch before the FPU is enabled: the check cannot follow it");
    }
  }
}

}  // namespace

std::vector<std::string> check_start_up(const std::map<std::string, Function>& functions,
                                        const std::string& entry) {
  std::vector<std::string> out;
  // The map is ordered by name, so findings come out in the same order on every run: barriers by
  // function, then the table, then floating point.
  for (const auto& [name, f] : functions) check_barriers(name, f, out);
  check_table_completed(functions, entry, out);
  check_no_fp_before_enable(functions, entry, out);
  return out;
}

}  // namespace vxc5l::image

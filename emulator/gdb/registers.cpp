/*
 * Builds the table of registers that the debugger sees and, from it, the XML that describes them.
 * An entry's position in the table is its register number, so lookups and the XML agree on the
 * numbering. Both the table and the document are made on first use and then kept for the life of
 * the program.
 */
#include "gdb/registers.h"

#include <stdexcept>

namespace vxc5l::gdb {
namespace {

constexpr std::string_view kVfpNames[32] = {"d0",  "d1",  "d2",  "d3",  "d4",  "d5",  "d6",  "d7",
                                            "d8",  "d9",  "d10", "d11", "d12", "d13", "d14", "d15",
                                            "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23",
                                            "d24", "d25", "d26", "d27", "d28", "d29", "d30", "d31"};
constexpr std::string_view kCoreNames[16] = {"r0", "r1", "r2",  "r3",  "r4",  "r5", "r6", "r7",
                                             "r8", "r9", "r10", "r11", "r12", "sp", "lr", "pc"};

// Numbers 0 to 15 are the core registers, 16 is cpsr, 17 to 48 are d0 to d31 and 49 is fpscr. The
// banked ones follow: two for user mode at 50 and 51, then three for each of five modes, 52 to 66.
std::array<RegInfo, kRegisterCount> make_table() {
  std::array<RegInfo, kRegisterCount> t{};
  for (unsigned i = 0; i < 16; ++i) t[i] = {kCoreNames[i], RegClass::kCore, i, CpuMode::kUser};
  t[16] = {"cpsr", RegClass::kCpsr, 0, CpuMode::kUser};
  for (unsigned i = 0; i < 32; ++i)
    t[kFirstVfp + i] = {kVfpNames[i], RegClass::kVfpD, i, CpuMode::kUser};
  t[kFirstVfp + 32] = {"fpscr", RegClass::kFpscr, 0, CpuMode::kUser};
  unsigned n = kFirstBanked;
  // User mode has no saved status register, so it adds two entries and stays out of the loop
  // below.
  t[n++] = {"sp_usr", RegClass::kBankedSp, 0, CpuMode::kUser};
  t[n++] = {"lr_usr", RegClass::kBankedLr, 0, CpuMode::kUser};
  struct Mode {
    std::string_view sp, lr, spsr;
    CpuMode mode;
  };
  constexpr Mode kModes[] = {
      {"sp_svc", "lr_svc", "spsr_svc", CpuMode::kSupervisor},
      {"sp_abt", "lr_abt", "spsr_abt", CpuMode::kAbort},
      {"sp_und", "lr_und", "spsr_und", CpuMode::kUndefined},
      {"sp_irq", "lr_irq", "spsr_irq", CpuMode::kIrq},
      {"sp_fiq", "lr_fiq", "spsr_fiq", CpuMode::kFiq},
  };
  for (const Mode& m : kModes) {
    t[n++] = {m.sp, RegClass::kBankedSp, 0, m.mode};
    t[n++] = {m.lr, RegClass::kBankedLr, 0, m.mode};
    t[n++] = {m.spsr, RegClass::kBankedSpsr, 0, m.mode};
  }
  // Catches a mode or register added without changing kRegisterCount, though only after the writes
  // above: 50 + 2 + 5 * 3 must equal 67.
  if (n != kRegisterCount) throw std::logic_error("register table size");
  return t;
}

const std::array<RegInfo, kRegisterCount>& table() {
  static const auto t = make_table();
  return t;
}

std::string reg_xml(const RegInfo& r, unsigned regno) {
  std::string type = "uint32";
  std::string group;
  switch (r.cls) {
    case RegClass::kCore:
      // The pointer types let gdb show sp as a data address and pc as a code address; lr stays a
      // plain integer here.
      type = r.index == 13 ? "data_ptr" : r.index == 15 ? "code_ptr" : "uint32";
      break;
    case RegClass::kCpsr:
      break;
    case RegClass::kVfpD:
      type = "ieee_double";
      group = "float";
      break;
    case RegClass::kFpscr:
      group = "float";
      break;
    case RegClass::kBankedSp:
      type = "data_ptr";
      group = "system";
      break;
    case RegClass::kBankedLr:
      type = "code_ptr";
      group = "system";
      break;
    case RegClass::kBankedSpsr:
      group = "system";
      break;
  }
  std::string out = "<reg name=\"" + std::string(r.name) + "\" bitsize=\"" +
                    std::to_string(8 * register_bytes(r)) + "\" type=\"" + type + "\" regnum=\"" +
                    std::to_string(regno) + "\"";
  if (!group.empty()) out += " group=\"" + group + "\"";
  return out + "/>\n";
}

std::string make_description() {
  std::string doc =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target>\n"
      "<architecture>arm</architecture>\n"
      // A bare board: no operating system's conventions. Left to guess, gdb
      // takes its host's, and then looks for that system's signal
      // trampolines at every stop, with a dozen reads of code around the PC.
      "<osabi>none</osabi>\n";
  // Writes the registers from `first` up to but not including `end`, so each feature can start
  // where the one before it stopped.
  auto feature = [&](std::string_view name, unsigned first, unsigned end) {
    doc += "<feature name=\"" + std::string(name) + "\">\n";
    for (unsigned n = first; n < end; ++n) doc += reg_xml(table()[n], n);
    doc += "</feature>\n";
  };
  // The org.gnu.gdb names are ones gdb knows and checks for the registers it expects. The last
  // feature is the emulator's own, which gdb merely lists.
  feature("org.gnu.gdb.arm.core", 0, kFirstVfp);
  feature("org.gnu.gdb.arm.vfp", kFirstVfp, kFirstBanked);
  feature("vxc5l.banked", kFirstBanked, kRegisterCount);
  return doc + "</target>\n";
}

}  // namespace

const RegInfo& register_info(unsigned regno) {
  // at() throws std::out_of_range for a number past the table.
  return table().at(regno);
}

const std::string& target_description() {
  static const std::string doc = make_description();
  return doc;
}

}  // namespace vxc5l::gdb

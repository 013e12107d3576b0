/*
 * Works out where an ARM exception goes and moves the core there. A table gives each kind its
 * mode, vector offset and extra interrupt masks. A caller can get the link value from
 * exception_link and hand it to enter_exception, which builds the handler's CPSR, saves the old
 * one and branches. SCTLR decides the vector base, data endianness and instruction set of the
 * handler.
 */
#include "core/exceptions.h"

#include "core/cpu.h"

namespace vxc5l {
namespace {

struct Entry {
  std::uint32_t mode;
  std::uint32_t offset;
  bool mask_fiq;
  bool mask_abort;
};

constexpr Entry entry_of(CpuException kind) {
  switch (kind) {
    case CpuException::kUndefined: return {0x1B, 0x04, false, false};
    case CpuException::kSupervisorCall: return {0x13, 0x08, false, false};
    case CpuException::kPrefetchAbort: return {0x17, 0x0C, false, true};
    case CpuException::kDataAbort: return {0x17, 0x10, false, true};
    case CpuException::kIrq: return {0x12, 0x18, false, true};
    case CpuException::kFiq: return {0x11, 0x1C, true, true};
  }
  return {0x1B, 0x04, false, false};
}

constexpr std::uint32_t kSctlrV = 1u << 13;
constexpr std::uint32_t kSctlrEE = 1u << 25;
constexpr std::uint32_t kSctlrTE = 1u << 30;
constexpr std::uint32_t kCpsrIt = (0x3Fu << 10) | (0x3u << 25);
constexpr std::uint32_t kCpsrJ = 1u << 24;

}  // namespace

// A data abort at 0x1000 gives 0x1008, so a handler's SUBS PC, LR, #8 retries the instruction. For
// a supervisor call nothing is added, so `pc` must already be past it.
std::uint32_t exception_link(CpuException kind, std::uint32_t pc, bool thumb) {
  switch (kind) {
    case CpuException::kUndefined: return pc + (thumb ? 2 : 4);
    case CpuException::kSupervisorCall: return pc;
    case CpuException::kPrefetchAbort: return pc + 4;
    case CpuException::kDataAbort: return pc + 8;
    case CpuException::kIrq:
    case CpuException::kFiq: return pc + 4;
  }
  return pc;
}

std::uint32_t exception_vector(const Cpu& cpu, CpuException kind) {
  const std::uint32_t sctlr = cpu.cp15(kSctlr);
  const std::uint32_t base = (sctlr & kSctlrV) ? 0xFFFF0000u : (cpu.cp15(kVbar) & ~0x1Fu);
  return base + entry_of(kind).offset;
}

void enter_exception(Cpu& cpu, CpuException kind, std::uint32_t link) {
  const Entry e = entry_of(kind);
  const std::uint32_t old = cpu.cpsr();
  const std::uint32_t sctlr = cpu.cp15(kSctlr);
  // IT bits left over from an interrupted Thumb IT block would make the handler's first
  // instructions conditional.
  std::uint32_t cpsr = old & ~(kCpsrModeMask | kCpsrT | kCpsrIt | kCpsrJ | kCpsrE);
  cpsr |= e.mode | kCpsrI;
  if (e.mask_fiq) cpsr |= kCpsrF;
  if (e.mask_abort) cpsr |= kCpsrA;
  if (sctlr & kSctlrEE) cpsr |= kCpsrE;
  if (sctlr & kSctlrTE) cpsr |= kCpsrT;
  const std::uint32_t vector = exception_vector(cpu, kind);
  cpu.set_cpsr(cpsr);
  cpu.set_reg(UC_ARM_REG_SPSR, old);
  cpu.set_reg(UC_ARM_REG_LR, link);
  cpu.branch(vector | ((sctlr & kSctlrTE) ? 1u : 0u));
}

}  // namespace vxc5l

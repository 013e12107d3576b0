#include "core/cpu.h"

#include <bit>
#include <stdexcept>
#include <string>

#include "core/ram_stores.h"

namespace vxc5l {
namespace {

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

bool condition_passed(std::uint32_t cond, std::uint32_t cpsr) {
  const bool n = cpsr >> 31 & 1, z = cpsr >> 30 & 1, c = cpsr >> 29 & 1, v = cpsr >> 28 & 1;
  bool result = true;
  switch (cond >> 1) {
    case 0: result = z; break;
    case 1: result = c; break;
    case 2: result = n; break;
    case 3: result = v; break;
    case 4: result = c && !z; break;
    case 5: result = n == v; break;
    case 6: result = !z && n == v; break;
    default: return true;
  }
  return (cond & 1) ? !result : result;
}

constexpr bool is_thumb32(std::uint16_t first) { return (first >> 11) >= 0x1D; }

}  // namespace

Cpu::Cpu() {
  check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "uc_open");
  // The model has to be chosen before the first mapping creates the CPU.
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_A9), "cpu model");
}

Cpu::~Cpu() {
  if (reset_ctx_) uc_context_free(reset_ctx_);
  if (uc_) uc_close(uc_);
}

void Cpu::finish_setup() {
  uc_hook h;
  check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Cpu::on_code), this, 1, 0),
        "code hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&Cpu::on_interrupt), this, 1,
                    0),
        "interrupt hook");
  // No exit addresses: slices end only through our hook.
  check(uc_ctl_exits_enable(uc_), "exits");
  // The engine runs the core in the Non-secure state (its Secure translation
  // regime does not work), as if a secure monitor had handed over. Such a
  // monitor also leaves CPSR.F and CPSR.A writable (SCR.FW, SCR.AW) and grants
  // the floating-point unit to the Non-secure side, so that CPACR takes the
  // firmware's writes: the core then behaves as the Secure one would.
  set_cp15(kScr, 0x31);  // NS, FW, AW
  set_cp15(kNsacr, 0x00000C00);
  set_cpsr(kCpsrPowerOn);
  branch(0);
  check(uc_context_alloc(uc_, &reset_ctx_), "context");
  check(uc_context_save(uc_, reset_ctx_), "context save");
}

// --- running ----------------------------------------------------------------

void Cpu::on_code(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
  auto* cpu = static_cast<Cpu*>(self);
  const auto addr = static_cast<std::uint32_t>(address);
  const auto& w = cpu->watch_;
  if (cpu->executed_ >= cpu->check_at_.load(std::memory_order_relaxed) || addr == cpu->last_ ||
      addr == w[0] || addr == w[1] || addr == w[2] || addr == w[3] ||
      (cpu->breaking_ && cpu->break_filter_[(addr >> 1) & (kBreakFilter - 1)])) {
    cpu->slow_path(addr);
    return;
  }
  cpu->recent_[cpu->executed_ & 3] = addr;
  cpu->last_ = addr;
  ++cpu->executed_;
}

void Cpu::slow_path(std::uint32_t addr) {
  if (stopping_) return;
  // Instructions of an IT block run as one unit in the engine: a stop asked
  // for inside the block only takes effect after it, so we wait for its end.
  if (executed_ >= budget_ || async_stop_) {
    if (!inside_it_block(addr)) return stop(SliceEnd::kBudget);
  } else if (addr == watch_[0]) {
    return stop(SliceEnd::kBreakpoint);
  } else if (breaking_ && is_breakpoint(addr)) {
    breakpoint_hit_ = true;
    return stop(SliceEnd::kBreakpoint);
  } else if (addr == last_ && is_self_branch(addr)) {
    return stop(SliceEnd::kSelfBranch);
  } else if (wake_mask_ != 0 && (~cpsr() & wake_mask_) != 0) {
    if (!inside_it_block(addr)) return stop(SliceEnd::kBudget);
  }
  if (addr == watch_[1] || addr == watch_[2] || addr == watch_[3]) record_actlr(addr);
  recent_[executed_ & 3] = addr;
  last_ = addr;
  ++executed_;
}

void Cpu::stop(SliceEnd why) {
  stopping_ = true;
  end_ = why;
  uc_emu_stop(uc_);
}

void Cpu::on_interrupt(uc_engine*, std::uint32_t intno, void* self) {
  auto* cpu = static_cast<Cpu*>(self);
  cpu->intno_ = intno;
  cpu->int_pc_ = cpu->pc();
  cpu->stop(SliceEnd::kInterrupt);
}

void Cpu::limit(std::uint64_t total) {
  if (total < budget_) budget_ = total;
  if (total < check_at_.load()) check_at_.store(total);
}

void Cpu::request_stop_async() {
  async_stop_ = true;
  check_at_.store(0);
}

void Cpu::set_wake_mask(std::uint32_t bits) {
  wake_mask_ = bits;
  if (bits != 0) check_at_.store(0);
}

void Cpu::set_break(std::optional<std::uint32_t> addr) { watch_[0] = addr ? (*addr & ~1u) : 1u; }

void Cpu::set_breakpoints(const std::vector<std::uint32_t>& addrs) {
  breakpoints_.clear();
  break_filter_.fill(0);
  for (std::uint32_t a : addrs) {
    breakpoints_.push_back(a & ~1u);
    break_filter_[(a >> 1) & (kBreakFilter - 1)] = 1;
  }
  breaking_ = !breakpoints_.empty();
}

bool Cpu::is_breakpoint(std::uint32_t addr) const {
  for (std::uint32_t a : breakpoints_) {
    if (a == addr) return true;
  }
  return false;
}

void Cpu::refresh_check() {
  check_at_.store(wake_mask_ != 0 ? 0 : budget_);
  if (async_stop_) check_at_.store(0);
}

SliceResult Cpu::run(std::uint64_t budget) {
  executed_ = 0;
  budget_ = budget;
  stopping_ = false;
  breakpoint_hit_ = false;
  end_ = SliceEnd::kBudget;
  refresh_check();
  const std::uint32_t begin = pc() | ((cpsr() & kCpsrT) ? 1u : 0u);
  running_ = true;
  uc_err err = UC_ERR_OK;
  {
    const RamStores::Running serving(ram_stores_);
    err = uc_emu_start(uc_, begin, 0, 0, 0);
  }
  running_ = false;
  SliceResult result{end_, executed_, err, intno_, int_pc_};
  if (err != UC_ERR_OK && end_ != SliceEnd::kInterrupt) {
    result.end = SliceEnd::kError;
  } else if (!stopping_) {
    // The engine returns by itself only after WFI.
    std::uint32_t insn = 0;
    bool wfi = false;
    if (cpsr() & kCpsrT) {
      std::uint16_t hw[2] = {};
      if (read16(last_, hw[0])) {
        wfi = hw[0] == 0xBF30 || (hw[0] == 0xF3AF && read16(last_ + 2, hw[1]) && hw[1] == 0x8003);
      }
    } else if (read_code_ && read_code_(last_, &insn, 4)) {
      wfi = (insn & 0x0FFFFFFF) == 0x0320F003;
    }
    result.end = wfi ? SliceEnd::kWfi : SliceEnd::kUnexpected;
  }
  return result;
}

bool Cpu::read16(std::uint32_t addr, std::uint16_t& out) const {
  return read_code_ && read_code_(addr, &out, 2);
}

bool Cpu::is_self_branch(std::uint32_t addr) const {
  if (cpsr() & kCpsrT) {
    std::uint16_t hw = 0, hw2 = 0;
    if (!read16(addr, hw)) return false;
    if (hw == 0xE7FE) return true;                                        // b .
    if ((hw & 0xF0FF) == 0xD0FE && (hw & 0x0F00) < 0x0E00) return true;  // b<cond> .
    return hw == 0xF7FF && read16(addr + 2, hw2) && hw2 == 0xBFFE;        // b.w .
  }
  std::uint32_t insn = 0;
  if (!read_code_ || !read_code_(addr, &insn, 4)) return false;
  return (insn & 0x0FFFFFFF) == 0x0AFFFFFE && (insn >> 28) != 0xF;
}

bool Cpu::inside_it_block(std::uint32_t addr) const {
  if (!(cpsr() & kCpsrT)) return false;
  for (std::uint64_t k = 1; k <= 4 && k <= executed_; ++k) {
    const std::uint32_t at = recent_[(executed_ - k) & 3];
    std::uint16_t hw = 0;
    if (!read16(at, hw)) return false;
    if ((hw & 0xFF00) != 0xBF00 || (hw & 0xF) == 0) continue;
    // IT covers 4 - (trailing zeros of its mask) instructions.
    const int count = 4 - std::countr_zero(static_cast<unsigned>(hw & 0xF));
    std::uint32_t p = at + 2;
    for (int i = 0; i < count; ++i) {
      if (p == addr) return true;
      std::uint16_t first = 0;
      if (!read16(p, first)) return false;
      p += is_thumb32(first) ? 4 : 2;
    }
    return false;
  }
  return false;
}

// --- state --------------------------------------------------------------------

void Cpu::reset() {
  check(uc_context_restore(uc_, reset_ctx_), "context restore");
  actlr_ = 0;
  last_ = 1;
  wake_mask_ = 0;
  flush_tlb();
}

std::uint32_t Cpu::reg(uc_arm_reg r) const {
  std::uint32_t value = 0;
  uc_reg_read(uc_, r, &value);
  return value;
}

void Cpu::set_reg(uc_arm_reg r, std::uint32_t value) {
  check(uc_reg_write(uc_, r, &value), "register write");
}

void Cpu::branch(std::uint32_t addr) {
  const std::uint32_t cpsr_now = cpsr();
  const std::uint32_t t = (addr & 1) ? kCpsrT : 0;
  if ((cpsr_now & kCpsrT) != t) set_cpsr((cpsr_now & ~kCpsrT) | t);
  set_reg(UC_ARM_REG_PC, addr);
}

std::uint32_t Cpu::banked(std::uint32_t mode, uc_arm_reg r) {
  const std::uint32_t saved = cpsr();
  if ((saved & kCpsrModeMask) == mode) return reg(r);
  set_cpsr((saved & ~kCpsrModeMask) | mode);
  const std::uint32_t value = reg(r);
  set_cpsr(saved);
  return value;
}

void Cpu::set_banked(std::uint32_t mode, uc_arm_reg r, std::uint32_t value) {
  const std::uint32_t saved = cpsr();
  if ((saved & kCpsrModeMask) == mode) return set_reg(r, value);
  set_cpsr((saved & ~kCpsrModeMask) | mode);
  set_reg(r, value);
  set_cpsr(saved);
}

bool Cpu::secure() const {
  uc_arm_cp_reg r{};
  r.cp = 15;
  r.crn = kScr.crn;
  r.crm = kScr.crm;
  uc_reg_read(uc_, UC_ARM_REG_CP_REG, &r);
  return (r.val & 1) == 0;
}

std::uint32_t Cpu::cp15(Cp15 reg) const {
  uc_arm_cp_reg r{};
  r.cp = 15;
  r.sec = secure() ? 1 : 0;
  r.crn = reg.crn;
  r.crm = reg.crm;
  r.opc1 = reg.opc1;
  r.opc2 = reg.opc2;
  check(uc_reg_read(uc_, UC_ARM_REG_CP_REG, &r), "cp15 read");
  return static_cast<std::uint32_t>(r.val);
}

void Cpu::set_cp15(Cp15 reg, std::uint32_t value) {
  uc_arm_cp_reg r{};
  r.cp = 15;
  r.sec = secure() ? 1 : 0;
  r.crn = reg.crn;
  r.crm = reg.crm;
  r.opc1 = reg.opc1;
  r.opc2 = reg.opc2;
  r.val = value;
  check(uc_reg_write(uc_, UC_ARM_REG_CP_REG, &r), "cp15 write");
}

void Cpu::record_actlr(std::uint32_t addr) {
  unsigned rt = 0;
  if (!(cpsr() & kCpsrT)) {
    std::uint32_t insn = 0;
    if (!read_code_ || !read_code_(addr, &insn, 4)) return;
    if ((insn & 0x0FFF0FFF) != 0x0E010F30 || !condition_passed(insn >> 28, cpsr())) return;
    rt = insn >> 12 & 0xF;
  } else {
    std::uint16_t hw1 = 0, hw2 = 0;
    if (!read16(addr, hw1) || !read16(addr + 2, hw2)) return;
    if (hw1 != 0xEE01 || (hw2 & 0x0FFF) != 0x0F30) return;
    rt = hw2 >> 12 & 0xF;
  }
  if (rt < 13) actlr_ = reg(static_cast<uc_arm_reg>(UC_ARM_REG_R0 + rt));
}

void Cpu::on_actlr_write(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
  auto* cpu = static_cast<Cpu*>(self);
  if (!cpu->stopping_) cpu->record_actlr(static_cast<std::uint32_t>(address));
}

void Cpu::watch_actlr_writes(const std::vector<std::uint32_t>& sites) {
  for (uc_hook h : actlr_hooks_) uc_hook_del(uc_, h);
  actlr_hooks_.clear();
  for (std::size_t i = 1; i < watch_.size(); ++i) watch_[i] = 1;
  for (std::size_t i = 0; i < sites.size(); ++i) {
    if (i + 1 < watch_.size()) {
      watch_[i + 1] = sites[i];
      continue;
    }
    // More sites than the hook watches: an engine hook each (slower, rare).
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Cpu::on_actlr_write), this,
                      sites[i], sites[i]),
          "actlr hook");
    actlr_hooks_.push_back(h);
  }
}

void Cpu::invalidate_code(std::uint32_t vaddr, std::uint32_t size) {
  uc_ctl_remove_cache(uc_, vaddr, std::uint64_t{vaddr} + size);
}

// TLBIALL is one of the few system registers whose engine write has its
// architectural effect (SCTLR, for one, is written raw).
void Cpu::flush_tlb() { set_cp15(kTlbiall, 0); }

uc_context* Cpu::save_context() const {
  uc_context* ctx = nullptr;
  check(uc_context_alloc(uc_, &ctx), "context");
  check(uc_context_save(uc_, ctx), "context save");
  return ctx;
}

void Cpu::restore_context(const uc_context* ctx) {
  check(uc_context_restore(uc_, const_cast<uc_context*>(ctx)), "context restore");
  flush_tlb();
}

}  // namespace vxc5l

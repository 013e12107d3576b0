// The Cortex-A9 core on Unicorn: engine set-up, one instruction slice at a
// time with an exact instruction count, registers and the system control
// coprocessor.
//
// The count comes from our own per-instruction hook rather than Unicorn's
// `count` argument: the hook knows exactly which instructions ran when a
// slice ends early (a device asks to stop, an exception, WFI), and its limit
// can be lowered while the slice runs.
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/cpsr.h"

namespace vxc5l {

class RamStores;

// A cp15 register by its MRC/MCR coordinates.
struct Cp15 {
  std::uint8_t crn, crm, opc1, opc2;
};
inline constexpr Cp15 kSctlr{1, 0, 0, 0};
inline constexpr Cp15 kActlr{1, 0, 0, 1};
inline constexpr Cp15 kCpacr{1, 0, 0, 2};
inline constexpr Cp15 kScr{1, 1, 0, 0};
inline constexpr Cp15 kNsacr{1, 1, 0, 2};
inline constexpr Cp15 kTlbiall{8, 7, 0, 0};
inline constexpr Cp15 kTtbr0{2, 0, 0, 0};
inline constexpr Cp15 kTtbr1{2, 0, 0, 1};
inline constexpr Cp15 kTtbcr{2, 0, 0, 2};
inline constexpr Cp15 kDacr{3, 0, 0, 0};
inline constexpr Cp15 kVbar{12, 0, 0, 0};

enum class SliceEnd {
  kBudget,      // the limit was reached or a stop was asked for
  kBreakpoint,  // the next instruction is at the break address
  kSelfBranch,  // the next instruction branches to itself
  kInterrupt,   // the engine raised an exception through its interrupt hook
  kError,       // the engine stopped with an error (invalid instruction, bad fetch)
  kWfi,         // WFI executed; the PC is after it
  kUnexpected,  // the engine returned for no reason we know
};

struct SliceResult {
  SliceEnd end;
  std::uint64_t executed;  // instructions that ran in the slice
  uc_err error = UC_ERR_OK;
  std::uint32_t intno = 0;  // kInterrupt: the engine's exception number
  std::uint32_t pc = 0;     // kInterrupt: the PC when it was raised
};

class Cpu {
 public:
  // Reads `size` bytes of code at a virtual address; false if nothing is there.
  using CodeReader = std::function<bool(std::uint32_t vaddr, void* out, std::size_t size)>;

  Cpu();
  ~Cpu();
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  uc_engine* uc() const { return uc_; }
  void set_code_reader(CodeReader reader) { read_code_ = std::move(reader); }
  // The RAM whose stores the engine keeps on its fast path while a slice runs.
  void set_ram_stores(RamStores* stores) { ram_stores_ = stores; }
  // After the memory is mapped: completes the engine and records the reset state.
  void finish_setup();

  // --- running --------------------------------------------------------------
  SliceResult run(std::uint64_t budget);
  bool running() const { return running_; }
  std::uint64_t executed() const { return executed_; }
  // Inside a slice: end it before the instruction after the current one.
  void stop_after_current() { limit(executed_); }
  // Inside a slice: run at most `total` instructions in it.
  void limit(std::uint64_t total);
  void request_stop_async();  // any thread; the next slice ends at once as well
  void clear_async_stop() { async_stop_ = false; }
  bool async_stop() const { return async_stop_; }
  // The CPSR mask bits whose clearing ends the slice (a pending but masked
  // interrupt). Only lowered limits take effect inside a running slice.
  void set_wake_mask(std::uint32_t bits);
  std::uint32_t wake_mask() const { return wake_mask_; }
  void set_break(std::optional<std::uint32_t> addr);
  // A debugger's breakpoints: the slice ends with kBreakpoint before the
  // instruction at any of them, and breakpoint_hit() tells it from the break
  // above. They are looked for in our own per-instruction hook: beside it,
  // every further engine code hook slows all code translated while it exists.
  // (Without a per-instruction hook, engine code hooks limited to each
  // address are the cheap way to the same.)
  void set_breakpoints(const std::vector<std::uint32_t>& addrs);
  bool breakpoint_hit() const { return breakpoint_hit_; }
  std::optional<std::uint32_t> break_address() const {
    return (watch_[0] & 1) ? std::nullopt : std::optional<std::uint32_t>(watch_[0]);
  }

  // --- state ----------------------------------------------------------------
  void reset();  // the state the core leaves reset in
  std::uint32_t reg(uc_arm_reg r) const;
  void set_reg(uc_arm_reg r, std::uint32_t value);
  std::uint32_t pc() const { return reg(UC_ARM_REG_PC); }
  // Bit 0 of `addr` selects Thumb state, as for BX.
  void branch(std::uint32_t addr);
  std::uint32_t cpsr() const { return reg(UC_ARM_REG_CPSR); }
  void set_cpsr(std::uint32_t value) { set_reg(UC_ARM_REG_CPSR, value); }
  // A register of another mode; the current mode is left as it was.
  std::uint32_t banked(std::uint32_t mode, uc_arm_reg r);
  void set_banked(std::uint32_t mode, uc_arm_reg r, std::uint32_t value);
  std::uint32_t cp15(Cp15 r) const;
  void set_cp15(Cp15 r, std::uint32_t value);
  // ACTLR is a constant in the engine; the core keeps what the firmware wrote.
  std::uint32_t actlr() const { return actlr_; }
  void set_actlr(std::uint32_t value) { actlr_ = value; }
  // Watches MCR writes to ACTLR at these code addresses (found in the image).
  void watch_actlr_writes(const std::vector<std::uint32_t>& sites);

  // Translated code of [vaddr, vaddr + size) as the MMU maps it now; the
  // range must be mapped and physically contiguous.
  void invalidate_code(std::uint32_t vaddr, std::uint32_t size);
  void flush_tlb();

  uc_context* save_context() const;  // caller owns; free with uc_context_free
  void restore_context(const uc_context* ctx);

 private:
  static void on_code(uc_engine* uc, std::uint64_t addr, std::uint32_t size, void* self);
  static void on_interrupt(uc_engine* uc, std::uint32_t intno, void* self);
  static void on_actlr_write(uc_engine* uc, std::uint64_t addr, std::uint32_t size, void* self);
  void record_actlr(std::uint32_t addr);
  void slow_path(std::uint32_t addr);
  void stop(SliceEnd why);
  bool is_self_branch(std::uint32_t addr) const;
  bool is_breakpoint(std::uint32_t addr) const;
  bool inside_it_block(std::uint32_t addr) const;
  bool read16(std::uint32_t addr, std::uint16_t& out) const;
  bool secure() const;
  void refresh_check();

  uc_engine* uc_ = nullptr;
  CodeReader read_code_;
  RamStores* ram_stores_ = nullptr;
  uc_context* reset_ctx_ = nullptr;
  std::vector<uc_hook> actlr_hooks_;
  std::uint32_t actlr_ = 0;

  // The hook's hot state: the fast path compares three values and counts.
  std::uint64_t executed_ = 0;
  std::atomic<std::uint64_t> check_at_{0};  // below this count nothing needs a look
  std::uint64_t budget_ = 0;
  std::uint32_t last_ = 1;   // address of the last instruction that ran (odd: none)
  // Addresses the hook looks at: [0] the break, then ACTLR write sites. Odd:
  // unused. A few compares cost far less than another engine hook.
  std::array<std::uint32_t, 4> watch_{1, 1, 1, 1};
  std::array<std::uint32_t, 4> recent_{};
  // Breakpoints: a filter by address bits for the fast path, then the list.
  static constexpr std::uint32_t kBreakFilter = 4096;
  bool breaking_ = false;
  std::array<std::uint8_t, kBreakFilter> break_filter_{};
  std::vector<std::uint32_t> breakpoints_;
  bool breakpoint_hit_ = false;
  std::uint32_t wake_mask_ = 0;
  std::atomic<bool> async_stop_{false};
  bool stopping_ = false;
  bool running_ = false;
  SliceEnd end_ = SliceEnd::kBudget;
  std::uint32_t intno_ = 0;
  std::uint32_t int_pc_ = 0;
};

}  // namespace vxc5l

// A start-up check of the engine, run once on each board's own engine before
// anything else is mapped or hooked:
//  - stores over translated code take effect through both RAM views, and the
//    two engine functions that the RAM store fast path replaces are the ones
//    the engine calls (otherwise the fast path is turned off, once on stderr);
//  - where the engine keeps the host address of the access in progress, so
//    that a peripheral access can recover the exact PC of its instruction
//    (the generated code updates the PC only at the end of a block), and
//    that recovering it leaves nothing behind that the block relies on;
//  - that the engine tells when it starts its buffer of generated code
//    afresh, so that PCs once recovered can be kept;
//  - where the engine keeps its TLB and how it tags an MMIO page, for
//    peripheral accesses served directly (io_direct.h).
#pragma once

#include <unicorn/unicorn.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vxc5l {

class RamStores;

// Recovers the PC of the instruction whose peripheral access is in progress.
//
// The engine finds it from the host address of the access in generated code,
// with a search of all translated blocks: the answer for each host address is
// kept. Generated code is never moved or overwritten until the engine starts
// its code buffer afresh (a flush of all translated code), which it tells
// (code_epoch()), so a kept answer is right until then; a block dropped
// earlier leaves its code, and its answers, where they were.
class IoPc {
 public:
  using Restore = bool (*)(void* cpu_state, std::uintptr_t host_pc, bool will_exit);
  using Exit = void (*)(void* cpu_state, std::uintptr_t host_pc);
  // How far from the core registers the Thumb IT state may lie.
  static constexpr std::size_t kItStateWithin = 1024;

  IoPc() = default;
  IoPc(uc_engine* uc, void* state, std::ptrdiff_t offset, Restore restore, std::size_t regs_at,
       std::size_t it_at, Exit exit = nullptr)
      : uc_(uc),
        state_(state),
        offset_(offset),
        restore_(restore),
        exit_(exit),
        regs_at_(regs_at),
        it_at_(it_at) {}
  bool available() const { return state_ != nullptr; }
  // Only from inside a peripheral access while the engine runs; odd when the
  // access does not come from translated code.
  std::uint32_t access_pc() const;
  // From inside a write fault while the engine runs: the PC of the writing
  // instruction, found from the return addresses on the host stack that lead
  // into [block, block_end); false if none does.
  bool find_fault_pc(std::uint32_t block, std::uint32_t block_end, std::uint32_t& pc) const;
  // From a block hook: the engine leaves before that block without putting
  // its address into the PC (a block entered through a direct jump does not
  // write it), so the hook does.
  void leave_at(std::uint32_t block) const;
  // From inside an access by translated code (`host_pc`: the return address
  // of its out-of-line call): the PC of the accessing instruction, odd if
  // none; the engine's state is left as it was.
  std::uint32_t pc_of(std::uintptr_t host_pc) const;
  // True when leave_before() can be used.
  bool can_leave_before() const { return available() && exit_ != nullptr; }
  // Leaves the running block before the accessing instruction, with the
  // state as it was before it (the engine restarts there); never returns.
  [[noreturn]] void leave_before(std::uintptr_t host_pc) const;

 private:
  std::uint32_t pc_after_restore(std::uintptr_t host_pc) const;
  // Recovering a PC rewrites the PC and the Thumb IT state in the engine's
  // CPU state; the running block keeps its own idea of both, so they are put
  // back after.
  struct Kept {
    std::uint32_t pc, it;
  };
  Kept keep() const;
  void put_back(const Kept& kept) const;

  uc_engine* uc_ = nullptr;
  void* state_ = nullptr;      // the engine's CPU state
  std::ptrdiff_t offset_ = 0;  // of the host address of the access in it
  Restore restore_ = nullptr;
  Exit exit_ = nullptr;      // restores the state at a host PC and leaves the block
  std::size_t regs_at_ = 0;  // of the core registers in it
  std::size_t it_at_ = 0;    // of the Thumb IT state in it
  struct Answer {
    std::uintptr_t host = 0;  // 0: none
    std::uint64_t epoch = 0;
    std::uint32_t pc = 1;
  };
  static constexpr std::size_t kKept = 1024;  // a power of two
  mutable std::vector<Answer> kept_;  // by host address; empty: none kept

  friend IoPc probe_engine(uc_engine* uc, RamStores& stores);
};

// How many times the engine has started its buffer of generated code afresh
// (any engine of the process).
std::uint64_t code_epoch();

// Runs the check: leaves the registers, the TLB and the RAM contents for the
// caller to reset (the board does so at power-on).
IoPc probe_engine(uc_engine* uc, RamStores& stores);

}  // namespace vxc5l

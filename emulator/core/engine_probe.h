// A start-up check of the engine, run once on each board's own engine before
// anything else is mapped or hooked:
//  - stores over translated code take effect through both RAM views, and the
//    two engine functions that the RAM store fast path replaces are the ones
//    the engine calls (otherwise the fast path is turned off, once on stderr);
//  - where the engine keeps the host address of the access in progress, so
//    that a peripheral access can recover the exact PC of its instruction
//    (the generated code updates the PC only at the end of a block).
#pragma once

#include <unicorn/unicorn.h>

#include <cstddef>
#include <cstdint>

namespace vxc5l {

class RamStores;

// Recovers the PC of the instruction whose peripheral access is in progress.
class IoPc {
 public:
  using Restore = bool (*)(void* cpu_state, std::uintptr_t host_pc, bool will_exit);
  IoPc() = default;
  IoPc(uc_engine* uc, void* state, std::ptrdiff_t offset, Restore restore,
       std::int32_t* can_do_io)
      : uc_(uc), state_(state), offset_(offset), restore_(restore), can_do_io_(can_do_io) {}
  bool available() const { return state_ != nullptr; }
  // Only from inside a peripheral access while the engine runs.
  void sync() const;
  // Makes the engine give each peripheral access's instruction a block of
  // its own (it translates that one instruction again and runs it alone):
  // the access's PC is then the block's, and a stop after it is exact.
  // Called at the start of each block: `own` for the block the engine made
  // for an access, whose access may go ahead.
  void isolate_accesses(bool own) const { *can_do_io_ = own ? 1 : 0; }
  // True once after the engine did so (the block that ran up to the access
  // was left at it).
  static bool take_isolation();
  // From inside a write fault while the engine runs: the PC of the writing
  // instruction, found from the return addresses on the host stack that lead
  // into [block, block_end); false if none does.
  bool find_fault_pc(std::uint32_t block, std::uint32_t block_end, std::uint32_t& pc) const;

 private:
  uc_engine* uc_ = nullptr;
  void* state_ = nullptr;  // the engine's CPU state
  std::ptrdiff_t offset_ = 0;  // of the host address of the access in it
  Restore restore_ = nullptr;
  std::int32_t* can_do_io_ = nullptr;
};

// Runs the check: leaves the registers, the TLB and the RAM contents for the
// caller to reset (the board does so at power-on).
IoPc probe_engine(uc_engine* uc, RamStores& stores);

}  // namespace vxc5l

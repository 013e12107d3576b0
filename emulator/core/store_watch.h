// Stores and loads that leave the engine's generated code, seen by a debugger.
//
// A memory-write hook in the engine makes every load and store of code
// translated while it exists take the out-of-line path: a write watchpoint
// would slow all code to a fraction. Instead the board keeps the watched RAM
// pages on the out-of-line store path (RamStores::keep_on_slow_path) and
// takes the engine's store helpers, as RamStores takes its TLB functions
// (called through the library's symbol table: the definitions in
// store_watch.cpp stand in for them and pass each call on). The listener of
// the running thread then sees each such store after it has completed; stores
// to other RAM pages stay in the generated code and cost nothing.
//
// The listener is also asked before each such store, and before each load
// that leaves the generated code (while an engine memory hook is set, every
// load does), with the return address into the generated code: a debugger
// can then stop the core before the accessing instruction (see
// Cpu::stop_before_access).
//
// Only the engine release this was checked against is served; otherwise
// store_helpers_served() (load_helpers_served()) is false and the debugger
// uses an engine hook.
#pragma once

#include <cstdint>

namespace vxc5l {

class StoreListener {
 public:
  virtual ~StoreListener() = default;
  // `vaddr` as the core addressed it; `size` bytes, already stored.
  virtual void on_store(std::uint32_t vaddr, unsigned size) = 0;
  // Before an access of `size` bytes at `vaddr`; `host_pc` is the return
  // address of the out-of-line call. May leave the running block instead of
  // returning: nothing on the way holds anything to clean up.
  virtual void before_access(std::uint32_t vaddr, unsigned size, bool write,
                             std::uintptr_t host_pc) = 0;
};

bool store_helpers_served();
bool load_helpers_served();

// While it lives, stores on this thread reach `listener`.
class StoreListening {
 public:
  explicit StoreListening(StoreListener* listener);
  ~StoreListening();
  StoreListening(const StoreListening&) = delete;
  StoreListening& operator=(const StoreListening&) = delete;

 private:
  StoreListener* previous_;
};

}  // namespace vxc5l

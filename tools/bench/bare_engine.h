// The engine on its own, as the board's yardstick: the same image and RAM on a
// bare Unicorn core with no hooks at all, the board's RAM store fast path
// on, so that a function called here and on the board runs the very same
// instructions and the difference is what the board adds.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vxc5l {

class RamStores;

class BareEngine {
 public:
  struct Options {
    // Serial channel 2 as a page whose status always has room to send and
    // whose writes go nowhere: the firmware's output path with no wait.
    bool serial_stub = false;
    // An empty function at each block, through the engine's block hook: the
    // least a count per block costs.
    bool empty_block_hook = false;
  };
  // `flash` from address 0 and the board's RAM as it is now (both views);
  // the core in System mode with the floating-point unit on and the MMU
  // off (both RAM views reach the same cells, so addresses mean the same).
  BareEngine(std::span<const std::uint8_t> flash, std::span<const std::uint8_t> ram)
      : BareEngine(flash, ram, Options{}) {}
  BareEngine(std::span<const std::uint8_t> flash, std::span<const std::uint8_t> ram,
             const Options& options);
  ~BareEngine();
  BareEngine(const BareEngine&) = delete;
  BareEngine& operator=(const BareEngine&) = delete;

  // Calls `entry` (bit 0: Thumb) with up to four arguments on stack `sp`
  // and runs until it returns; false if the engine stopped otherwise.
  bool call(std::uint32_t entry, std::span<const std::uint32_t> args, std::uint32_t sp);

 private:
  uc_engine* uc_ = nullptr;
  std::uint8_t* flash_ = nullptr;
  std::uint8_t* ram_ = nullptr;
  std::unique_ptr<RamStores> stores_;
};

}  // namespace vxc5l

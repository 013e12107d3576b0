/*
 * Runs single functions of a firmware image on a Unicorn ARM core, using private copies of flash
 * and RAM. The constructor maps the copies, adds the optional hooks and sets the processor state;
 * call() then loads registers, runs to a return address that serves as a stop mark, and reports
 * whether it got there. Memory and registers carry over from one call to the next.
 */
#include "bare_engine.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "board/vxc5l_map.h"
#include "core/ram_stores.h"
#include "models/scif2.h"

namespace vxc5l {
namespace {

// The board's flash and RAM, as the emulator maps them.
const MemoryMap& kMap = vxc5l_memory_map();
const std::uint32_t kFlashBase = kMap.flash_base;
const std::uint32_t kFlashSize = kMap.flash_size;
const std::uint32_t kRamSize = kMap.ram_size;
const std::uint32_t kRamCachedBase = kMap.ram_base;
const std::uint32_t kRamUncachedBase = kMap.ram_mirror_base;
// Where a called function returns to: flash the image does not use.
const std::uint32_t kReturnTrap = kMap.return_trap;
constexpr std::uint32_t kSystemMasked = 0x1DF;  // System mode, A, I and F masked

// Anonymous pages start as zeros, so whatever a shorter image does not cover reads as 0.
std::uint8_t* map_anonymous(std::size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::runtime_error("out of host memory for the bare engine");
  return static_cast<std::uint8_t*>(p);
}

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

// Writes are dropped and change nothing here, so each status read gives the same answer and a
// sender that polls it sees no change.
std::uint64_t serial_read(uc_engine*, std::uint64_t offset, unsigned, void*) {
  return offset == Scif2Model::kStatus ? Scif2Model::kStatusReset : 0;
}

void serial_write(uc_engine*, std::uint64_t, unsigned, std::uint64_t, void*) {}

void nothing(uc_engine*, std::uint64_t, std::uint32_t, void*) {}

}  // namespace

BareEngine::BareEngine(std::span<const std::uint8_t> flash, std::span<const std::uint8_t> ram,
                       const Options& options) {
  check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "uc_open");
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_A9), "cpu model");
  flash_ = map_anonymous(kFlashSize);
  ram_ = map_anonymous(kRamSize);
  // A span longer than the region is cut off at the region's size.
  std::memcpy(flash_, flash.data(), std::min<std::size_t>(flash.size(), kFlashSize));
  std::memcpy(ram_, ram.data(), std::min<std::size_t>(ram.size(), kRamSize));
  // Flash has no write permission: a store into it stops the engine with an error, and call()
  // returns false.
  check(uc_mem_map_ptr(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_),
        "flash");
  check(uc_mem_map_ptr(uc_, kRamCachedBase, kRamSize, UC_PROT_ALL, ram_), "ram");
  // The same host buffer as the line above, so a store through one view is seen through the other.
  check(uc_mem_map_ptr(uc_, kRamUncachedBase, kRamSize, UC_PROT_ALL, ram_), "ram mirror");
  if (options.serial_stub) {
    check(uc_mmio_map(uc_, Scif2Model::kBase & ~0xFFFu, 0x1000, &serial_read, nullptr,
                      &serial_write, nullptr),
          "serial stub");
  }
  if (options.empty_block_hook) {
    uc_hook hook = 0;
    // A begin above the end (1, 0) makes the hook cover all addresses.
    check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&nothing), nullptr, 1, 0),
          "block hook");
  }
  stores_ = std::make_unique<RamStores>(
      uc_, ram_, kRamSize, std::initializer_list<std::uint32_t>{kRamCachedBase, kRamUncachedBase});
  const std::uint32_t cpsr = kSystemMasked;
  check(uc_reg_write(uc_, UC_ARM_REG_CPSR, &cpsr), "cpsr");
  // Access in CPACR and the enable bit in FPEXC are both needed; without either, a floating-point
  // instruction is undefined.
  const std::uint32_t cpacr = 0x00F00000;  // CP10 and CP11: full access
  check(uc_reg_write(uc_, UC_ARM_REG_C1_C0_2, &cpacr), "cpacr");
  const std::uint32_t fpexc = 0x40000000;  // EN
  check(uc_reg_write(uc_, UC_ARM_REG_FPEXC, &fpexc), "fpexc");
}

// stores_ was built on the engine and the RAM buffer, and the engine has both buffers mapped, so
// they are released in that order, memory last.
BareEngine::~BareEngine() {
  stores_.reset();
  if (uc_) uc_close(uc_);
  munmap(flash_, kFlashSize);
  munmap(ram_, kRamSize);
}

bool BareEngine::call(std::uint32_t entry, std::span<const std::uint32_t> args,
                      std::uint32_t sp) {
  // Arguments past the fourth are ignored, and registers without an argument keep their value from
  // the previous call.
  for (std::size_t n = 0; n < args.size() && n < 4; ++n) {
    uc_reg_write(uc_, static_cast<uc_arm_reg>(UC_ARM_REG_R0 + n), &args[n]);
  }
  // The ARM calling convention wants an 8-byte aligned stack: 0x100C becomes 0x1008.
  const std::uint32_t stack = sp & ~7u;
  uc_reg_write(uc_, UC_ARM_REG_SP, &stack);
  // The function's return jumps to this address, which is also where uc_emu_start is told to stop.
  uc_reg_write(uc_, UC_ARM_REG_LR, &kReturnTrap);
  uc_err err = UC_ERR_OK;
  {
    const RamStores::Running serving(stores_.get());
    // The two zeros mean no time limit and no instruction limit, so a function that never returns
    // keeps this call running.
    err = uc_emu_start(uc_, entry, kReturnTrap, 0, 0);
  }
  std::uint32_t pc = 0;
  uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
  // The engine can also stop early without an error, so the program counter has to confirm the
  // return.
  return err == UC_ERR_OK && pc == kReturnTrap;
}

}  // namespace vxc5l

// The exception vectors: both tables as built and copied, which one the core
// takes its vectors from before and after VbarInit, and the traps that stop
// the firmware on every exception other than IRQ.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/board.h"
#include "models/led.h"

namespace vxc5l {
namespace {

constexpr std::uint32_t kFlashTable = 0x00000000;
constexpr std::uint32_t kMirrorLoad = 0x00000100;
constexpr std::uint32_t kMirrorVirtual = 0x20020000;
constexpr std::uint32_t kMirrorPhysical = 0x60020000;

constexpr std::uint32_t kLdrPcPlus24 = 0xE59FF018;  // ldr pc, [pc, #24]
constexpr std::uint32_t kBranchToSelf = 0xEAFFFFFE;  // b .
constexpr std::uint32_t kUdf = 0xE7F000F0;           // udf #0
constexpr std::uint32_t kSvc = 0xEF000000;           // svc #0
constexpr std::uint32_t kStrR2AtR0 = 0xE5802000;     // str r2, [r0]
constexpr std::uint32_t kTlbiall = 0xEE083F17;       // mcr p15, 0, r3, c8, c7, 0
constexpr std::uint32_t kIsb = 0xF57FF06F;           // isb sy
constexpr std::uint32_t kBxR1 = 0xE12FFF11;          // bx r1
constexpr std::uint32_t kLdrR4AtR1 = 0xE5914000;     // ldr r4, [r1]

const std::array<const char*, 8> kTargets = {
    "reset_handler", "undefined_handler", "svc_handler", "prefetch_handler",
    "abort_handler", "reserved_handler",  "irq_handler", "fiq_handler"};

std::uint32_t word_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return std::uint32_t{bytes[offset]} | std::uint32_t{bytes[offset + 1]} << 8 |
         std::uint32_t{bytes[offset + 2]} << 16 | std::uint32_t{bytes[offset + 3]} << 24;
}

std::unique_ptr<Board> booted_to(const char* symbol) {
  auto board = std::make_unique<Board>();
  install_vxc5l_devices(*board);
  board->load_elf(VXC5L_FIRMWARE_ELF);
  board->power_on();
  const RunResult r = board->run_to_symbol(symbol, 2 * kSecond);
  EXPECT_EQ(r.reason, StopReason::kCondition) << symbol << ": " << r.message;
  return board;
}

// Writes code into the scratch area and returns its (virtual) address.
std::uint32_t place_code(Board& board, std::uint32_t offset, const std::vector<std::uint32_t>& words) {
  const std::uint32_t at = board.scratch_address() + offset;
  for (std::size_t i = 0; i < words.size(); ++i) board.write32(at + 4 * static_cast<std::uint32_t>(i), words[i]);
  return at;
}

TEST(Vectors, BothTablesAreTheSame64BytesAndReachTheHandlers) {
  auto board = booted_to("$Sub$$main");
  const auto flash = board->read_physical(kFlashTable, 64);
  const auto load = board->read_physical(kMirrorLoad, 64);
  const auto copy = board->read_physical(kMirrorPhysical, 64);
  EXPECT_EQ(flash, load);
  EXPECT_EQ(flash, copy);
  for (unsigned i = 0; i < 8; ++i) {
    SCOPED_TRACE(kTargets[i]);
    EXPECT_EQ(word_at(flash, 4 * i), kLdrPcPlus24);
    EXPECT_EQ(word_at(flash, 32 + 4 * i), board->symbol_or_throw(kTargets[i]));
  }
  EXPECT_EQ(board->symbol_or_throw("vector_table"), kFlashTable);
  EXPECT_EQ(board->symbol_or_throw("Start"), kFlashTable);
  EXPECT_EQ(board->symbol_or_throw("vector_mirrortable"), kMirrorVirtual);
}

// Before VbarInit the core takes its vectors from address 0, afterwards from
// the RAM copy: a redirected slot in the table in use catches the exception.
TEST(Vectors, TableInUseBeforeAndAfterVbarInit) {
  struct Case {
    const char* point;
    std::uint32_t vbar;
    std::uint32_t slot;  // physical address of the undefined-instruction word
  };
  for (const Case c : {Case{"$Sub$$main", 0x00000000, kFlashTable + 0x24},
                       Case{"main", kMirrorVirtual, kMirrorPhysical + 0x24}}) {
    SCOPED_TRACE(c.point);
    auto board = booted_to(c.point);
    EXPECT_EQ(board->vbar(), c.vbar);
    const std::uint32_t catcher = place_code(*board, 0x100, {kBranchToSelf});
    const std::uint32_t fault = place_code(*board, 0x000, {kUdf});
    const std::uint8_t target[4] = {static_cast<std::uint8_t>(catcher), static_cast<std::uint8_t>(catcher >> 8),
                                    static_cast<std::uint8_t>(catcher >> 16),
                                    static_cast<std::uint8_t>(catcher >> 24)};
    board->write_physical(c.slot, target);
    board->set_reg(15, fault);
    const RunResult r = board->run_for(kMillisecond);
    EXPECT_EQ(r.reason, StopReason::kHalted) << r.message;
    EXPECT_EQ(board->reg(15), catcher);
    EXPECT_EQ(board->mode(), CpuMode::kUndefined);
  }
}

// After VbarInit an IRQ is dispatched through the word at 0x20020038, not
// through the one at 0x00000038.
TEST(Vectors, IrqAfterVbarInitGoesThroughTheRamCopy) {
  auto board = booted_to("main");
  ASSERT_EQ(board->cpsr() & 0x80u, 0u) << "IRQ still masked in main";
  const std::uint32_t catcher = place_code(*board, 0x100, {kBranchToSelf});
  board->write32(kMirrorVirtual + 0x38, catcher);
  board->set_cpu_irq(true);
  const RunResult r = board->run_for(kMillisecond);
  board->set_cpu_irq(false);
  EXPECT_EQ(r.reason, StopReason::kHalted) << r.message;
  EXPECT_EQ(board->reg(15), catcher);
  EXPECT_EQ(board->mode(), CpuMode::kIrq);
}

// Every exception other than IRQ ends in its handler's endless loop with IRQ
// masked: the heartbeat stops and only a reset leaves that state.
TEST(Vectors, EachTrapHangsInItsHandler) {
  constexpr std::uint32_t kFaultSection = 0x100;  // virtual 0x10000000: nothing there
  struct Case {
    const char* exception;
    std::vector<std::uint32_t> code;
    const char* handler;
    CpuMode mode;
  };
  // The aborts come from a translation fault: the snippet turns one unused
  // section's descriptor into a fault entry and then fetches or loads there.
  const Case cases[] = {
      {"undefined instruction", {kUdf}, "undefined_handler", CpuMode::kUndefined},
      {"supervisor call", {kSvc}, "svc_handler", CpuMode::kSupervisor},
      {"prefetch abort", {kStrR2AtR0, kTlbiall, kIsb, kBxR1}, "prefetch_handler", CpuMode::kAbort},
      {"data abort", {kStrR2AtR0, kTlbiall, kIsb, kLdrR4AtR1}, "abort_handler", CpuMode::kAbort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exception);
    auto board = booted_to("Sample_Main");
    auto& led = board->device<LedModel>();
    // The heartbeat runs before the trap ...
    ASSERT_EQ(board->run_for(1100 * kMillisecond).reason, StopReason::kWaitingForInput);
    ASSERT_GE(led.history().size(), 2u) << "no heartbeat before the trap";
    const std::uint32_t code = place_code(*board, 0, c.code);
    board->set_reg(0, 0x20034000 + 4 * kFaultSection);
    board->set_reg(1, kFaultSection << 20);
    board->set_reg(2, 0);
    board->set_reg(3, 0);
    board->set_reg(15, code);
    const RunResult r = board->run_for(kMillisecond);
    EXPECT_EQ(r.reason, StopReason::kHalted) << r.message;
    EXPECT_EQ(board->reg(15), board->symbol_or_throw(c.handler));
    EXPECT_EQ(board->mode(), c.mode);
    const auto halt = board->halted();
    ASSERT_TRUE(halt.has_value());
    EXPECT_TRUE(halt->irq_masked);
    EXPECT_EQ(halt->function, c.handler);
    // ... and not after it.
    led.clear_history();
    board->run_for(1100 * kMillisecond);
    EXPECT_TRUE(led.history().empty());
    EXPECT_EQ(board->reg(15), board->symbol_or_throw(c.handler));
  }
}

}  // namespace
}  // namespace vxc5l

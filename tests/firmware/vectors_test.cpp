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
#include "support/board_fixture.h"

namespace vxc5l {
namespace {

constexpr std::uint32_t kFlashTable = 0x00000000;
constexpr std::uint32_t kMirrorLoad = 0x00000100;
constexpr std::uint32_t kMirrorVirtual = 0x20020000;
constexpr std::uint32_t kMirrorPhysical = 0x60020000;

constexpr std::uint32_t kLdrPcPlus24 = 0xE59FF018;   // ldr pc, [pc, #24]
constexpr std::uint32_t kBranchToSelf = 0xEAFFFFFE;  // b .
constexpr std::uint32_t kUdf = 0xE7F000F0;           // udf #0

const std::array<const char*, 8> kTargets = {
    "reset_handler", "undefined_handler", "svc_handler", "prefetch_handler",
    "abort_handler", "reserved_handler",  "irq_handler", "fiq_handler"};

std::uint32_t word_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return std::uint32_t{bytes[offset]} | std::uint32_t{bytes[offset + 1]} << 8 |
         std::uint32_t{bytes[offset + 2]} << 16 | std::uint32_t{bytes[offset + 3]} << 24;
}

// The tests start from the image at $Sub$$main (the fixture's snapshot).
class Vectors : public FirmwareTest {
 protected:
  void run_to(const char* symbol) {
    const RunResult r = board().run_to_symbol(symbol, 2 * kSecond);
    ASSERT_EQ(r.reason, StopReason::kCondition) << symbol << ": " << r.message;
  }
};

// Writes code into the scratch area and returns its (virtual) address.
std::uint32_t place_code(Board& board, std::uint32_t offset,
                         const std::vector<std::uint32_t>& words) {
  const std::uint32_t at = board.scratch_address() + offset;
  for (std::size_t i = 0; i < words.size(); ++i)
    board.write32(at + 4 * static_cast<std::uint32_t>(i), words[i]);
  return at;
}

TEST_F(Vectors, BothTablesAreTheSame64BytesAndReachTheHandlers) {
  Board& b = board();
  const auto flash = b.read_physical(kFlashTable, 64);
  const auto load = b.read_physical(kMirrorLoad, 64);
  const auto copy = b.read_physical(kMirrorPhysical, 64);
  EXPECT_EQ(flash, load);
  EXPECT_EQ(flash, copy);
  for (unsigned i = 0; i < 8; ++i) {
    SCOPED_TRACE(kTargets[i]);
    EXPECT_EQ(word_at(flash, 4 * i), kLdrPcPlus24);
    EXPECT_EQ(word_at(flash, 32 + 4 * i), b.symbol_or_throw(kTargets[i]));
  }
  EXPECT_EQ(b.symbol_or_throw("vector_table"), kFlashTable);
  EXPECT_EQ(b.symbol_or_throw("Start"), kFlashTable);
  EXPECT_EQ(b.symbol_or_throw("vector_mirrortable"), kMirrorVirtual);
}

// Before VbarInit the core takes its vectors from address 0, afterwards from
// the RAM copy: with the copy's undefined-instruction slot redirected, an
// undefined instruction reaches the handler before and the redirect after.
TEST_F(Vectors, TableInUseBeforeAndAfterVbarInit) {
  const auto at_sub_main = board().snapshot();
  struct Case {
    const char* point;
    std::uint32_t vbar;
    bool through_copy;
  };
  for (const Case c : {Case{"$Sub$$main", 0x00000000, false}, Case{"main", kMirrorVirtual, true}}) {
    SCOPED_TRACE(c.point);
    board().restore(*at_sub_main);
    if (std::string(c.point) != "$Sub$$main") {
      run_to(c.point);
    }
    Board& b = board();
    EXPECT_EQ(b.vbar(), c.vbar);
    const std::uint32_t catcher = place_code(b, 0x100, {kBranchToSelf});
    const std::uint32_t fault = place_code(b, 0x000, {kUdf});
    const std::uint8_t target[4] = {
        static_cast<std::uint8_t>(catcher), static_cast<std::uint8_t>(catcher >> 8),
        static_cast<std::uint8_t>(catcher >> 16), static_cast<std::uint8_t>(catcher >> 24)};
    b.write_physical(kMirrorPhysical + 0x24, target);
    b.set_reg(15, fault);
    const RunResult r = b.run_for(kMillisecond);
    EXPECT_EQ(r.reason, StopReason::kHalted) << r.message;
    EXPECT_EQ(b.reg(15), c.through_copy ? catcher : b.symbol_or_throw("undefined_handler"));
    EXPECT_EQ(b.mode(), CpuMode::kUndefined);
  }
}

// After VbarInit an IRQ is dispatched through the word at 0x20020038, not
// through the one at 0x00000038.
TEST_F(Vectors, IrqAfterVbarInitGoesThroughTheRamCopy) {
  run_to("main");
  Board& b = board();
  ASSERT_EQ(b.cpsr() & 0x80u, 0u) << "IRQ still masked in main";
  const std::uint32_t catcher = place_code(b, 0x100, {kBranchToSelf});
  b.write32(kMirrorVirtual + 0x38, catcher);
  b.set_cpu_irq(true);
  const RunResult r = b.run_for(kMillisecond);
  b.set_cpu_irq(false);
  EXPECT_EQ(r.reason, StopReason::kHalted) << r.message;
  EXPECT_EQ(b.reg(15), catcher);
  EXPECT_EQ(b.mode(), CpuMode::kIrq);
}

// Every exception other than IRQ ends in its handler's endless loop with IRQ
// masked: the heartbeat stops and only a reset leaves that state.
TEST_F(Vectors, EachTrapHangsInItsHandler) {
  struct Case {
    CpuException exception;
    const char* handler;
    CpuMode mode;
  };
  const Case cases[] = {
      {CpuException::kUndefined, "undefined_handler", CpuMode::kUndefined},
      {CpuException::kSupervisorCall, "svc_handler", CpuMode::kSupervisor},
      {CpuException::kPrefetchAbort, "prefetch_handler", CpuMode::kAbort},
      {CpuException::kDataAbort, "abort_handler", CpuMode::kAbort},
  };
  run_to("Sample_Main");
  auto& led = board().device<LedModel>();
  // The heartbeat runs before the trap ...
  board().run_for(1100 * kMillisecond);
  ASSERT_GE(led.history().size(), 2u) << "no heartbeat before the trap";
  const auto running = board().snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handler);
    board().restore(*running);
    Board& b = board();
    b.raise_exception(c.exception);
    const RunResult r = b.run_for(kMillisecond);
    EXPECT_EQ(r.reason, StopReason::kHalted) << r.message;
    EXPECT_EQ(b.reg(15), b.symbol_or_throw(c.handler));
    EXPECT_EQ(b.mode(), c.mode);
    const auto halt = b.halted();
    ASSERT_TRUE(halt.has_value());
    EXPECT_TRUE(halt->irq_masked);
    EXPECT_EQ(halt->function, c.handler);
    // ... and not after it.
    led.clear_history();
    b.run_for(1100 * kMillisecond);
    EXPECT_TRUE(led.history().empty());
    EXPECT_EQ(b.reg(15), b.symbol_or_throw(c.handler));
  }
}

}  // namespace
}  // namespace vxc5l

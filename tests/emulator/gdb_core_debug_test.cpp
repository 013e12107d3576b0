// The board's debug support under the real image: breakpoints stop before
// their instruction with the count exact, watchpoints after the access in any
// mode, a step is one instruction or an exception entry, and memory reads of
// device registers change nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/board.h"
#include "core/debug.h"
#include "core/store_watch.h"
#include "models/rtc.h"
#include "support/board_fixture.h"

namespace vxc5l {
namespace {

constexpr std::uint32_t kIrqMode = 0x12;

// The board is shared between tests: what a test sets, it takes away.
class BoardDebugTest : public FirmwareTest {
 protected:
  void TearDown() override {
    board().debug().clear();
    board().debug().set_catch_exceptions(false);
    FirmwareTest::TearDown();
  }
};

TEST_F(BoardDebugTest, BreakpointStopsBeforeItsInstructionWithTheSameCountAsARunToIt) {
  auto reference = board().snapshot();
  ASSERT_EQ(board().run_to_symbol("Sample_OSTM0_Interrupt", 2 * kSecond).reason,
            StopReason::kCondition);
  const std::uint64_t count = board().instructions();
  const Picos time = board().now();
  board().restore(*reference);

  BoardDebug& debug = board().debug();
  const std::uint32_t handler = board().symbol_or_throw("Sample_OSTM0_Interrupt");
  ASSERT_TRUE(debug.add_breakpoint(handler));
  EXPECT_FALSE(debug.add_breakpoint(handler)) << "one per address";
  const RunResult r = debug.resume(2 * kSecond);
  ASSERT_EQ(r.reason, StopReason::kDebug) << r.message;
  EXPECT_EQ(debug.stop().kind, DebugStop::Kind::kBreakpoint);
  EXPECT_EQ(board().reg(15), handler & ~1u);
  EXPECT_EQ(board().instructions(), count);
  EXPECT_EQ(board().now(), time);

  // Resuming from it runs its instruction and hits again at the next tick.
  const RunResult again = debug.resume(2 * kSecond);
  ASSERT_EQ(again.reason, StopReason::kDebug) << again.message;
  EXPECT_EQ(board().reg(15), handler & ~1u);
  EXPECT_GT(board().now(), time + 400 * kMillisecond);

  ASSERT_TRUE(debug.remove_breakpoint(handler));
  EXPECT_EQ(debug.resume(600 * kMillisecond).reason, StopReason::kDeadline);
}

TEST_F(BoardDebugTest, WatchpointStopsAfterTheWriteInTheInterruptHandler) {
  BoardDebug& debug = board().debug();
  const std::uint32_t flag = board().symbol_or_throw("main_led_flg");
  const std::uint32_t before = board().read32(flag);
  ASSERT_TRUE(debug.add_watchpoint(flag, 4, WatchKind::kWrite));
  RunResult r = debug.resume(2 * kSecond);
  // The first writes come from the main flow before the timer starts.
  while (r.reason == StopReason::kDebug &&
         board().function_name_at(board().reg(15)) != "Sample_OSTM0_Interrupt") {
    r = debug.resume(2 * kSecond);
  }
  ASSERT_EQ(r.reason, StopReason::kDebug) << r.message;
  EXPECT_EQ(debug.stop().kind, DebugStop::Kind::kWatchpoint);
  EXPECT_EQ(debug.stop().addr, flag);
  EXPECT_EQ(board().read32(flag), before ^ 1u) << "the write has taken place";
  EXPECT_EQ(board().mode(), CpuMode::kSystem) << "handlers run in System mode";
  EXPECT_THAT(board().banked_spsr(CpuMode::kIrq) & 0x1F, ::testing::Ne(kIrqMode));

  ASSERT_TRUE(debug.remove_watchpoint(flag, 4, WatchKind::kWrite));
  EXPECT_FALSE(debug.remove_watchpoint(flag, 4, WatchKind::kWrite));
}

// Every kind of store into the watched word stops right after its
// instruction, on a RAM page whose stores otherwise stay in the generated code.
TEST(BoardDebugStores, WriteWatchpointSeesEveryStoreWidthAndNoOtherAddress) {
  const auto elf = assemble(R"(
    .arm
    .global _start
_start:
    ldr   r1, =0x20100000
    mov   r0, #1
    mov   r2, #2
    mov   r3, #3
    str   r0, [r1, #8]
    str   r0, [r1, #4]
    strb  r0, [r1, #5]
    strh  r0, [r1, #6]
    str   r0, [r1]
    strd  r2, r3, [r1]
    stmia r1, {r0, r2}
    b     .
)");
  Board board;
  board.load_elf(elf);
  board.power_on();
  BoardDebug& debug = board.debug();
  ASSERT_TRUE(debug.add_watchpoint(0x20100004, 4, WatchKind::kWrite));
  struct Hit {
    std::uint32_t pc;  // of the instruction after the store
    std::uint32_t addr;
  };
  const Hit hits[] = {{0x18, 0x20100004},
                      {0x1C, 0x20100005},
                      {0x20, 0x20100006},
                      {0x28, 0x20100004},
                      {0x2C, 0x20100004}};
  for (const Hit& h : hits) {
    const RunResult r = debug.resume(kMillisecond);
    ASSERT_EQ(r.reason, StopReason::kDebug) << "expected a stop before 0x" << std::hex << h.pc;
    EXPECT_EQ(debug.stop().kind, DebugStop::Kind::kWatchpoint);
    EXPECT_EQ(board.reg(15), h.pc);
    EXPECT_EQ(debug.stop().addr, h.addr);
  }
  EXPECT_EQ(debug.resume(kMillisecond).reason, StopReason::kHalted) << "no more hits up to the end";
  EXPECT_EQ(board.read32(0x20100004), 2u) << "the stores took place";
  unsigned major = 0, minor = 0;
  if ((uc_version(&major, &minor) >> 8) == 0x020001) {
    EXPECT_TRUE(store_helpers_served()) << "on this engine the watch must not slow all code";
  }
}

TEST_F(BoardDebugTest, WatchpointHitsInIrqMode) {
  // With the timer's interrupt due, the IRQ entry's first store (still in
  // IRQ mode) puts the return state below the System-mode stack pointer.
  ASSERT_EQ(board().run_to_symbol("Sample_Main", 2 * kSecond).reason, StopReason::kCondition);
  board().run_until([&] { return board().cpu_irq(); }, 2 * kSecond);
  ASSERT_TRUE(board().cpu_irq());
  const std::uint32_t sp = board().reg(13);
  const auto before = board().snapshot();
  BoardDebug& debug = board().debug();
  ASSERT_TRUE(debug.add_watchpoint(sp - 4, 4, WatchKind::kWrite));
  const RunResult r = debug.resume(2 * kSecond);
  ASSERT_EQ(r.reason, StopReason::kDebug) << r.message;
  EXPECT_EQ(debug.stop().kind, DebugStop::Kind::kWatchpoint);
  EXPECT_EQ(board().mode(), CpuMode::kIrq);
  EXPECT_EQ(board().function_name_at(board().reg(15)), "irq_handler");

  // Right after the store: where a breakpoint on the next instruction stops.
  const std::uint32_t pc = board().reg(15);
  const std::uint64_t count = board().instructions();
  const Picos time = board().now();
  debug.clear();
  board().restore(*before);
  ASSERT_TRUE(debug.add_breakpoint(pc));
  ASSERT_EQ(debug.resume(2 * kSecond, false).reason, StopReason::kDebug);
  EXPECT_EQ(debug.stop().kind, DebugStop::Kind::kBreakpoint);
  EXPECT_EQ(board().instructions(), count);
  EXPECT_EQ(board().now(), time);
}

TEST_F(BoardDebugTest, ReadWatchpointSeesAWiderAccessThatStartsBelowIt) {
  BoardDebug& debug = board().debug();
  const std::uint32_t flag = board().symbol_or_throw("main_led_flg");
  ASSERT_TRUE(debug.add_watchpoint(flag + 1, 1, WatchKind::kRead));
  const RunResult r = debug.resume(2 * kSecond);
  ASSERT_EQ(r.reason, StopReason::kDebug) << r.message;
  EXPECT_EQ(debug.stop().kind, DebugStop::Kind::kWatchpoint);
  EXPECT_EQ(debug.stop().watch, WatchKind::kRead);
  EXPECT_EQ(debug.stop().addr, flag + 1);
}

TEST_F(BoardDebugTest, StepRunsOneInstructionOrEntersTheDueInterrupt) {
  BoardDebug& debug = board().debug();
  const std::uint64_t count = board().instructions();
  const std::uint32_t pc = board().reg(15);
  ASSERT_EQ(debug.step().reason, StopReason::kDebug);
  EXPECT_EQ(debug.stop().kind, DebugStop::Kind::kStep);
  EXPECT_EQ(board().instructions(), count + 1);
  EXPECT_NE(board().reg(15), pc);

  // Up to just before the handler's tick: with the interrupt due, a step
  // takes the exception entry and stops at the IRQ vector.
  ASSERT_EQ(board().run_to_symbol("Sample_Main", 2 * kSecond).reason, StopReason::kCondition);
  board().run_until([&] { return board().cpu_irq(); }, 2 * kSecond);
  ASSERT_TRUE(board().cpu_irq());
  const std::uint64_t at = board().instructions();
  ASSERT_EQ(debug.step().reason, StopReason::kDebug);
  EXPECT_EQ(board().mode(), CpuMode::kIrq);
  EXPECT_EQ(board().reg(15), (board().vbar() & ~0x1Fu) + 0x18);
  EXPECT_EQ(board().instructions(), at) << "the entry runs no instruction";
}

TEST_F(BoardDebugTest, DeviceRegistersReadThroughTheDebuggerWithoutSideEffects) {
  ASSERT_EQ(board().run_until_input_wait(2 * kSecond).reason, StopReason::kWaitingForInput);
  auto& rtc = board().device<RtcModel>();
  rtc.set_running(true);
  board().run_for(1100 * kMillisecond);  // a carry has happened
  BoardDebug& debug = board().debug();
  board().clear_trace();
  std::uint8_t control1 = 0;
  ASSERT_TRUE(debug.read_memory(RtcModel::kControl1, {&control1, 1}));
  EXPECT_EQ(control1, *rtc.peek(RtcModel::kControl1));
  std::uint8_t year[2] = {};
  ASSERT_TRUE(debug.read_memory(RtcModel::kYearCounter, year));
  EXPECT_EQ(year[0] | year[1] << 8, *rtc.peek(RtcModel::kYearCounter));
  EXPECT_TRUE(board().trace().empty()) << "no bus access took place";

  // Where no peek answers (no register there, no device there): an error,
  // never a bus read.
  std::uint8_t none = 0;
  EXPECT_FALSE(debug.read_memory(0xE8008001, {&none, 1}));
  EXPECT_FALSE(debug.read_memory(0xF0000000, {&none, 1}));
  EXPECT_TRUE(board().trace().empty());
  EXPECT_TRUE(board().violations().empty());
}

TEST_F(BoardDebugTest, DebuggerWritesReachRamOnlyNeverFlash) {
  BoardDebug& debug = board().debug();
  const std::uint8_t bytes[4] = {1, 2, 3, 4};
  const std::uint32_t vectors = 0;
  const auto flash = board().read_virtual(vectors, 4);
  EXPECT_FALSE(debug.write_memory(vectors, bytes));
  EXPECT_EQ(board().read_virtual(vectors, 4), flash);
  EXPECT_FALSE(debug.write_memory(RtcModel::kSecondCounter, {bytes, 1}));
  ASSERT_TRUE(debug.write_memory(board().scratch_address(), bytes));
  EXPECT_EQ(board().read32(board().scratch_address()), 0x04030201u);
}

}  // namespace
}  // namespace vxc5l

// The board's clock far from power-on: past 2^64 ps (213 days), where a
// count of 64 bits would wrap, and at the clock's end. The core waits in a
// branch to itself with nothing scheduled, so virtual time gets there at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/board.h"
#include "gdb/board_target.h"
#include "models/ostm.h"
#include "models/rtc.h"
#include "models/scif2.h"
#include "support/board_fixture.h"

namespace vxc5l {
namespace {

constexpr Picos k2To64 = Picos{1} << 64;
constexpr Picos kInsn = 2500;
constexpr std::uint32_t kOstm0 = 0xFCFEC000;

constexpr char kProgram[] = R"(
    .arm
    b reset
    .rept 7
    b .
    .endr
  reset:
    cpsie i
  spin: b spin
    .global count
  count:
    ldr r1, =25000
  1: subs r1, r1, #1
    bne 1b
    bx lr
    .ltorg
)";

// A board with the RTC, the OSTM and the serial channel, idle at `start`.
struct LateBoard {
  explicit LateBoard(Picos start)
      : rtc(static_cast<RtcModel&>(board.add_device(std::make_unique<RtcModel>(board)))),
        ostm(static_cast<OstmModel&>(board.add_device(std::make_unique<OstmModel>(board)))),
        scif(static_cast<Scif2Model&>(board.add_device(std::make_unique<Scif2Model>(board)))) {
    board.load_elf(assemble(kProgram));
    board.power_on();
    EXPECT_EQ(board.run_for(start).reason, StopReason::kDeadline);
    EXPECT_EQ(board.now(), start);
  }
  Board board;
  RtcModel& rtc;
  OstmModel& ostm;
  Scif2Model& scif;
};

TEST(CoreClockRange, InstructionsKeepTheirTimeAcrossTwoToThe64) {
  LateBoard b(k2To64 - 10'000 * kInsn);
  const std::uint64_t i0 = b.board.instructions();
  const Picos t0 = b.board.now();
  ASSERT_TRUE(b.board.call("count").returned());
  const std::uint64_t ran = b.board.instructions() - i0;
  EXPECT_GT(ran, 50'000u);
  EXPECT_EQ(b.board.now(), t0 + ran * kInsn);
  EXPECT_GT(b.board.now(), k2To64);
}

TEST(CoreClockRange, TheDebuggerTellsTheTimePastTwoToThe64) {
  LateBoard b(k2To64 + kSecond / 4);
  gdb::BoardTarget target(b.board, {});
  EXPECT_EQ(target.monitor("time"), "virtual time 18446744.323709551 s, 3 instructions\n");
}

// Each model's events straddle 2^64: the RTC's second tick and the serial
// line's second character both fall on it exactly, and everything comes in
// time order with nothing lost or early.
TEST(CoreClockRange, ModelsKeepTheirTimingAcrossTwoToThe64) {
  constexpr Picos kChar = Scif2Model::kCharTime;
  LateBoard b(k2To64 - 2 * kSecond);
  b.rtc.set_counters({2015, 12, 31, 4, 23, 59, 58});
  b.rtc.set_running(true);
  ASSERT_EQ(b.board.run_for(2 * kSecond - 2 * kChar).reason, StopReason::kDeadline);
  b.scif.host_write("abc");  // on the line at 2^64 - kChar, 2^64, 2^64 + kChar

  b.board.run_for(2 * kChar - 1);
  EXPECT_EQ(b.board.now(), k2To64 - 1);
  EXPECT_EQ(b.rtc.counters(), (RtcDateTime{2015, 12, 31, 4, 23, 59, 59}));
  EXPECT_EQ(b.scif.rx_fifo_level(), 1u);
  b.board.run_for(1);
  EXPECT_EQ(b.rtc.counters(), (RtcDateTime{2016, 1, 1, 5, 0, 0, 0}));
  EXPECT_EQ(b.scif.rx_fifo_level(), 2u);
  b.board.run_for(kChar);
  EXPECT_EQ(b.scif.rx_fifo_level(), 3u);
  EXPECT_FALSE(b.scif.host_pending());

  // The OSTM started here counts 1 ms intervals as it does at power-on.
  const Picos start = b.board.now();
  ASSERT_TRUE(b.ostm.write(kOstm0 + 0x00, 4, 33'333));  // compare: 1 ms
  ASSERT_TRUE(b.ostm.write(kOstm0 + 0x20, 1, 0));       // interval mode
  ASSERT_TRUE(b.ostm.write(kOstm0 + 0x14, 1, 1));       // start
  b.board.run_for(10 * kMillisecond - 1);
  EXPECT_EQ(b.ostm.interrupts_raised(0), 9u);
  b.board.run_for(1);
  EXPECT_EQ(b.ostm.interrupts_raised(0), 10u);
  EXPECT_EQ(b.ostm.next_interrupt(0), start + 11 * kMillisecond);

  b.board.run_for(3 * kSecond);
  EXPECT_EQ(b.rtc.counters(), (RtcDateTime{2016, 1, 1, 5, 0, 0, 3}));
  EXPECT_EQ(b.ostm.interrupts_raised(0), 3010u);
}

// At the clock's end a run stops there as at a deadline, with the events due
// then delivered, and time never wraps round, however long the next run asks.
TEST(CoreClockRange, TheClockStopsAtItsEndWithoutWrapping) {
  LateBoard b(kClockEnd - kSecond);
  b.rtc.set_counters({2015, 12, 31, 4, 23, 59, 59});
  b.rtc.set_running(true);  // its tick is due at the very end
  const RunResult r = b.board.run_for(10 * kSecond);
  EXPECT_EQ(r.reason, StopReason::kDeadline);
  EXPECT_EQ(b.board.now(), kClockEnd);
  EXPECT_EQ(b.rtc.counters(), (RtcDateTime{2016, 1, 1, 5, 0, 0, 0}));
  for (Picos more : {Picos{1}, kSecond, ~Picos{0}}) {
    EXPECT_EQ(b.board.run_for(more).reason, StopReason::kDeadline);
    EXPECT_EQ(b.board.now(), kClockEnd);
  }
  EXPECT_FALSE(b.board.call("count", {}, kSecond).returned());
  EXPECT_EQ(b.board.now(), kClockEnd);
}

}  // namespace
}  // namespace vxc5l

#include "models/deep_standby.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/board.h"
#include "core/cpsr.h"
#include "models/cpg.h"
#include "models/rtc.h"
#include "support/board_fixture.h"

namespace vxc5l {
namespace {


// The whole board, stopped at the start-up entry with IRQ and FIQ masked: the
// model's decisions are made from the registers the tests preset, not from
// anything the image ran.
class DeepStandbyModelTest : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    board().set_trace(false);
    standby_ = &board().device<DeepStandbyModel>();
    cpg_ = &board().device<CpgModel>();
    rtc_ = &board().device<RtcModel>();
  }

  // What the entry sequence leaves behind.
  void preset_entry_done() {
    cpg_->poke(DeepStandbyModel::kStandbyControl, 0xC0);
    standby_->poke(DeepStandbyModel::kSources, DeepStandbyModel::kSourceRtcAlarm);
  }

  // Counters at 2014-12-31 23:59:50, running, the alarm on second 00 only.
  void preset_alarm_in_ten_seconds() {
    rtc_->set_counters({2014, 12, 31, 3, 23, 59, 50});
    rtc_->poke(RtcModel::kSecondAlarm, 0x80);
    rtc_->set_running(true);
  }

  std::uint32_t read(std::uint32_t addr, unsigned width) {
    std::uint32_t value = 0xDEADBEEF;
    EXPECT_TRUE(standby_->read(addr, width, value));
    return value;
  }

  DeepStandbyModel* standby_ = nullptr;
  CpgModel* cpg_ = nullptr;
  RtcModel* rtc_ = nullptr;
};

TEST_F(DeepStandbyModelTest, AcceptsEachRegisterAtItsWidthOnly) {
  struct Case {
    std::uint32_t addr;
    unsigned width;  // 0: no register there
  };
  const Case cases[] = {
      {0xFCFF1800, 0}, {0xFCFF1801, 0}, {0xFCFF1802, 1}, {0xFCFF1803, 0}, {0xFCFF1804, 2},
      {0xFCFF1805, 0}, {0xFCFF1806, 0}, {0xFCFF1808, 2}, {0xFCFF180A, 0}, {0xFCFF180C, 0},
  };
  for (const Case& c : cases) {
    for (unsigned width : {1U, 2U, 4U}) {
      SCOPED_TRACE(::testing::Message() << std::hex << c.addr << " width " << width);
      std::uint32_t value = 0;
      EXPECT_EQ(standby_->read(c.addr, width, value), width == c.width);
      EXPECT_EQ(standby_->write(c.addr, width, 0), width == c.width);
    }
  }
}

TEST_F(DeepStandbyModelTest, ControlAndSourcesAreStorage) {
  ASSERT_TRUE(standby_->write(DeepStandbyModel::kControl, 1, 0xA5));
  ASSERT_TRUE(standby_->write(DeepStandbyModel::kSources, 2, 0x5A5A));
  EXPECT_EQ(read(DeepStandbyModel::kControl, 1), 0xA5u);
  EXPECT_EQ(read(DeepStandbyModel::kSources, 2), 0x5A5Au);
}

// Bit 6 is the chip's: software can only clear it. Bit 15 takes what is
// written. No other bit exists.
TEST_F(DeepStandbyModelTest, WakeUpFlagOnlyClearsBit15IsStorage) {
  struct Case {
    std::uint16_t before;
    std::uint16_t written;
    std::uint16_t after;
  };
  const Case cases[] = {
      {0x0040, 0x0040, 0x0040}, {0x0040, 0x0000, 0x0000}, {0x0000, 0x0040, 0x0000},
      {0x8040, 0x8000, 0x8000}, {0x8040, 0x0040, 0x0040}, {0x0000, 0x8000, 0x8000},
      {0x0000, 0x7FBF, 0x0000}, {0x0040, 0xFFFF, 0x8040},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.before << " <- " << c.written);
    standby_->poke(DeepStandbyModel::kFlags, c.before);
    ASSERT_TRUE(standby_->write(DeepStandbyModel::kFlags, 2, c.written));
    EXPECT_EQ(read(DeepStandbyModel::kFlags, 2), c.after);
  }
}

TEST_F(DeepStandbyModelTest, WakeResetKeepsOnlyTheFlags) {
  for (ResetKind kind : {ResetKind::kPowerOn, ResetKind::kDeepStandbyWake}) {
    standby_->poke(DeepStandbyModel::kControl, 0x12);
    standby_->poke(DeepStandbyModel::kSources, 0x0040);
    standby_->poke(DeepStandbyModel::kFlags, 0x8040);
    standby_->reset(kind);
    const bool wake = kind == ResetKind::kDeepStandbyWake;
    EXPECT_EQ(standby_->peek(DeepStandbyModel::kControl), 0u);
    EXPECT_EQ(standby_->peek(DeepStandbyModel::kSources), 0u);
    EXPECT_EQ(standby_->peek(DeepStandbyModel::kFlags), wake ? 0x8040u : 0u);
  }
  EXPECT_THROW(standby_->poke(0xFCFF1806, 0), std::out_of_range);
}

// Only the whole entry sequence turns WFI into deep standby; IRQ and FIQ are
// masked here as at every start.
TEST_F(DeepStandbyModelTest, WfiEntersDeepStandbyOnlyAfterTheEntrySequence) {
  ASSERT_EQ(board().cpsr() & (kCpsrI | kCpsrF), kCpsrI | kCpsrF);
  struct Case {
    std::uint32_t standby;
    std::uint16_t sources;
    bool enters;
  };
  const Case cases[] = {
      {0xC0, 0x0040, true},  {0xC0, 0xFFFF, true},  {0xFF, 0x0040, true},  {0x00, 0x0040, false},
      {0x80, 0x0040, false}, {0x40, 0x0040, false}, {0xC0, 0x0000, false}, {0xC0, 0xFFBF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.standby << " " << c.sources);
    cpg_->poke(DeepStandbyModel::kStandbyControl, c.standby);
    standby_->poke(DeepStandbyModel::kSources, c.sources);
    EXPECT_EQ(standby_->on_wfi(), c.enters);
    EXPECT_EQ(standby_->in_standby(), c.enters);
    EXPECT_EQ(board().core_powered_down(), c.enters);
    board().power_on();
  }
}

TEST_F(DeepStandbyModelTest, WfiWithInterruptsUnmaskedIsAnOrdinaryWait) {
  ASSERT_TRUE(board().run_to_symbol("main", kSecond).reason == StopReason::kCondition);
  ASSERT_EQ(board().cpsr() & (kCpsrI | kCpsrF), 0u);
  preset_entry_done();
  EXPECT_FALSE(standby_->on_wfi());
  EXPECT_FALSE(standby_->in_standby());
  EXPECT_FALSE(board().core_powered_down());
}

// The RTC keeps counting in deep standby; its alarm sets the wake-up flag and
// restarts the board at the second the alarm matches.
TEST_F(DeepStandbyModelTest, RtcAlarmWakesTheBoardWithTheFlagSet) {
  preset_alarm_in_ten_seconds();
  preset_entry_done();
  const std::optional<Picos> alarm = rtc_->next_alarm_time();
  ASSERT_TRUE(alarm);
  EXPECT_EQ(*alarm - board().now(), 10 * kSecond);

  ASSERT_TRUE(standby_->on_wfi());
  EXPECT_EQ(standby_->wake_time(), alarm);
  // Nothing runs until then.
  const std::uint64_t instructions = board().instructions();
  EXPECT_EQ(board().run_for(9 * kSecond).reason, StopReason::kDeadline);
  EXPECT_TRUE(standby_->in_standby());
  EXPECT_TRUE(board().core_powered_down());
  EXPECT_EQ(board().instructions(), instructions);
  EXPECT_EQ(rtc_->counters().second, 59);

  // The run stops at the wake, before the restart's first instruction.
  (void)board().run_until([this] { return !standby_->in_standby(); }, 2 * kSecond);
  EXPECT_EQ(board().now(), *alarm);
  EXPECT_FALSE(board().core_powered_down());
  EXPECT_EQ(standby_->peek(DeepStandbyModel::kFlags), DeepStandbyModel::kFlagRtcAlarm);
  EXPECT_EQ(standby_->peek(DeepStandbyModel::kSources), 0u);
  EXPECT_EQ(standby_->wake_time(), std::nullopt);
  // The RTC went through the wake untouched.
  EXPECT_EQ(rtc_->counters(), (RtcDateTime{2015, 1, 1, 4, 0, 0, 0}));
  EXPECT_TRUE(rtc_->running());
}

TEST_F(DeepStandbyModelTest, AlarmOutsideDeepStandbySetsNoFlag) {
  preset_alarm_in_ten_seconds();
  (void)board().run_until([] { return false; }, 11 * kSecond);
  EXPECT_EQ(*rtc_->peek(RtcModel::kControl1) & RtcModel::kAlarmFlag, RtcModel::kAlarmFlag);
  EXPECT_EQ(standby_->peek(DeepStandbyModel::kFlags), 0u);
  EXPECT_FALSE(standby_->in_standby());
}

// A stopped count never reaches the alarm: the board sleeps until a reset
// from outside. The run does not spin on it: it ends as halted at once when
// nothing else is scheduled, or at its deadline when something is.
TEST_F(DeepStandbyModelTest, AlarmThatCannotMatchLeavesTheBoardAsleep) {
  rtc_->set_counters({2014, 12, 31, 3, 23, 59, 50});
  rtc_->poke(RtcModel::kSecondAlarm, 0x80);
  preset_entry_done();
  ASSERT_TRUE(standby_->on_wfi());
  EXPECT_EQ(standby_->wake_time(), std::nullopt);
  const Picos start = board().now();
  const RunResult r = board().run_for(60 * kSecond);
  if (r.reason == StopReason::kHalted) {
    EXPECT_EQ(board().now(), start);
  } else {
    EXPECT_EQ(r.reason, StopReason::kDeadline);
    EXPECT_EQ(board().now(), start + 60 * kSecond);
  }
  EXPECT_TRUE(standby_->in_standby());
  EXPECT_TRUE(board().core_powered_down());
  board().power_on();
  EXPECT_FALSE(standby_->in_standby());
  EXPECT_FALSE(board().core_powered_down());
}

// The listeners hear the entry and the wake-up with their virtual times; the
// flag is already set when the wake-up is told. A board of its own: listeners
// are wiring and outlive a snapshot restore.
TEST(DeepStandbyEvents, EntryAndWakeUpAreToldWithTheirTimes) {
  std::unique_ptr<Board> board = make_firmware_board();
  auto& standby = board->device<DeepStandbyModel>();
  auto& rtc = board->device<RtcModel>();
  std::vector<std::pair<StandbyEvent, Picos>> events;
  std::optional<std::uint32_t> flags_when_woken;
  standby.add_listener([&](StandbyEvent e, Picos t) {
    events.emplace_back(e, t);
    if (e == StandbyEvent::kWoken) flags_when_woken = standby.peek(DeepStandbyModel::kFlags);
  });
  rtc.set_counters({2014, 12, 31, 3, 23, 59, 58});
  rtc.poke(RtcModel::kSecondAlarm, 0x80);
  rtc.set_running(true);
  board->device<CpgModel>().poke(DeepStandbyModel::kStandbyControl, 0xC0);
  standby.poke(DeepStandbyModel::kSources, DeepStandbyModel::kSourceRtcAlarm);

  const Picos entered = board->now();
  ASSERT_TRUE(standby.on_wfi());
  (void)board->run_until([&] { return !standby.in_standby(); }, 3 * kSecond);
  const std::vector<std::pair<StandbyEvent, Picos>> expected = {
      {StandbyEvent::kEntered, entered}, {StandbyEvent::kWoken, entered + 2 * kSecond}};
  EXPECT_EQ(events, expected);
  EXPECT_EQ(flags_when_woken, DeepStandbyModel::kFlagRtcAlarm);
}

}  // namespace
}  // namespace vxc5l

#include "models/deep_standby.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/board.h"
#include "models/cpg.h"
#include "models/rtc.h"

namespace vxc5l {
namespace {

constexpr std::uint32_t kCpsrF = 1u << 6;
constexpr std::uint32_t kCpsrI = 1u << 7;

// The whole board with the image loaded and powered on, the core held at the
// reset vector (Supervisor mode, IRQ and FIQ masked): the model's decisions are
// made from the registers the tests preset, not from anything the image ran.
class DeepStandbyModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_vxc5l_devices(board_);
    board_.load_elf(VXC5L_FIRMWARE_ELF);
    board_.power_on();
    standby_ = &board_.device<DeepStandbyModel>();
    cpg_ = &board_.device<CpgModel>();
    rtc_ = &board_.device<RtcModel>();
    standby_->add_listener([this](StandbyEvent e, Picos t) {
      events_.emplace_back(e, t);
      if (e == StandbyEvent::kWoken) flags_at_wake_ = standby_->peek(DeepStandbyModel::kFlags);
    });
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

  Board board_;
  DeepStandbyModel* standby_ = nullptr;
  CpgModel* cpg_ = nullptr;
  RtcModel* rtc_ = nullptr;
  std::vector<std::pair<StandbyEvent, Picos>> events_;
  std::optional<std::uint32_t> flags_at_wake_;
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

// Only the whole entry sequence turns WFI into deep standby; the core state
// here is the reset state, IRQ and FIQ masked.
TEST_F(DeepStandbyModelTest, WfiEntersDeepStandbyOnlyAfterTheEntrySequence) {
  ASSERT_EQ(board_.cpsr() & (kCpsrI | kCpsrF), kCpsrI | kCpsrF);
  struct Case {
    std::uint32_t stbcr;
    std::uint16_t sources;
    bool enters;
  };
  const Case cases[] = {
      {0xC0, 0x0040, true},  {0xC0, 0xFFFF, true},   {0xFF, 0x0040, true},
      {0x00, 0x0040, false}, {0x80, 0x0040, false},  {0x40, 0x0040, false},
      {0xC0, 0x0000, false}, {0xC0, 0xFFBF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.stbcr << " " << c.sources);
    cpg_->poke(DeepStandbyModel::kStandbyControl, c.stbcr);
    standby_->poke(DeepStandbyModel::kSources, c.sources);
    EXPECT_EQ(standby_->on_wfi(), c.enters);
    EXPECT_EQ(standby_->in_standby(), c.enters);
    EXPECT_EQ(board_.core_powered_down(), c.enters);
    board_.power_on();
    events_.clear();
  }
}

TEST_F(DeepStandbyModelTest, WfiWithInterruptsUnmaskedIsAnOrdinaryWait) {
  ASSERT_TRUE(board_.run_to_symbol("main", kSecond).reason == StopReason::kCondition);
  ASSERT_EQ(board_.cpsr() & (kCpsrI | kCpsrF), 0u);
  preset_entry_done();
  EXPECT_FALSE(standby_->on_wfi());
  EXPECT_FALSE(standby_->in_standby());
  EXPECT_FALSE(board_.core_powered_down());
  EXPECT_TRUE(events_.empty());
}

// The RTC keeps counting in deep standby; its alarm sets the wake-up flag and
// restarts the board at the second the alarm matches.
TEST_F(DeepStandbyModelTest, RtcAlarmWakesTheBoardWithTheFlagSet) {
  preset_alarm_in_ten_seconds();
  preset_entry_done();
  const Picos entered = board_.now();
  const std::optional<Picos> alarm = rtc_->next_alarm_time();
  ASSERT_TRUE(alarm);
  EXPECT_EQ(*alarm - entered, 10 * kSecond);

  ASSERT_TRUE(standby_->on_wfi());
  EXPECT_EQ(standby_->wake_time(), alarm);
  // Until then nothing runs.
  RunResult r = board_.run_for(9 * kSecond);
  EXPECT_EQ(r.reason, StopReason::kDeadline);
  EXPECT_TRUE(standby_->in_standby());
  EXPECT_TRUE(board_.core_powered_down());
  EXPECT_EQ(rtc_->counters().second, 59);

  (void)board_.run_until([this] { return !standby_->in_standby(); }, 2 * kSecond);
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0], std::make_pair(StandbyEvent::kEntered, entered));
  EXPECT_EQ(events_[1], std::make_pair(StandbyEvent::kWoken, *alarm));
  EXPECT_EQ(flags_at_wake_, DeepStandbyModel::kFlagRtcAlarm);
  EXPECT_FALSE(board_.core_powered_down());
  EXPECT_EQ(standby_->wake_time(), std::nullopt);
  // The RTC went through the wake untouched.
  EXPECT_EQ(rtc_->counters(), (RtcDateTime{2015, 1, 1, 4, 0, 0, 0}));
  EXPECT_TRUE(rtc_->running());
}

TEST_F(DeepStandbyModelTest, AlarmOutsideDeepStandbySetsNoFlag) {
  preset_alarm_in_ten_seconds();
  (void)board_.run_until([] { return false; }, 11 * kSecond);
  EXPECT_EQ(standby_->peek(DeepStandbyModel::kFlags), 0u);
  EXPECT_TRUE(events_.empty());
}

// A stopped count never reaches the alarm: the board sleeps and every run
// ends at its deadline.
TEST_F(DeepStandbyModelTest, AlarmThatCannotMatchLeavesTheBoardAsleep) {
  rtc_->set_counters({2014, 12, 31, 3, 23, 59, 50});
  rtc_->poke(RtcModel::kSecondAlarm, 0x80);
  preset_entry_done();
  ASSERT_TRUE(standby_->on_wfi());
  EXPECT_EQ(standby_->wake_time(), std::nullopt);
  const Picos start = board_.now();
  RunResult r = board_.run_for(60 * kSecond);
  EXPECT_EQ(r.reason, StopReason::kDeadline);
  EXPECT_EQ(board_.now(), start + 60 * kSecond);
  EXPECT_TRUE(standby_->in_standby());
  EXPECT_TRUE(board_.core_powered_down());
  ASSERT_EQ(events_.size(), 1u);
  // Only a reset from outside ends it.
  board_.power_on();
  EXPECT_FALSE(standby_->in_standby());
  EXPECT_FALSE(board_.core_powered_down());
}

}  // namespace
}  // namespace vxc5l

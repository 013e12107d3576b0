// The start-up's detection of a wake-up by the RTC alarm, the capture of the
// counters and the report that the application prints after its banner.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/board.h"
#include "models/deep_standby.h"
#include "models/rtc.h"
#include "firmware/boot_texts.h"
#include "support/board_fixture.h"
#include "support/console.h"

namespace vxc5l {
namespace {


std::string report(const std::string& line) {
  return std::string("Deep standby mode canceled at..\r\n") + kRule + line + "\r\n" + kRule +
         "\r\n";
}

// Raw counter contents, BCD as the registers hold them.
struct Counters {
  std::uint8_t second, minute, hour, week, day, month;
  std::uint16_t year;
};

constexpr Counters kExample{0x00, 0x05, 0x14, 0x03, 0x31, 0x12, 0x2014};

// From the start-up entry of a power-on start, before the detection.
class WakeReportTest : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    board().set_trace(false);
    standby_ = &board().device<DeepStandbyModel>();
    rtc_ = &board().device<RtcModel>();
    state_addr_ = board().symbol_or_throw("stb_rtc_state");
    time_addr_ = board().symbol_or_throw("stb_rtc_time");
    console_.emplace(board());
  }

  // A fresh power-on start, stopped at the start-up entry again.
  void power_on_to_sub_main() {
    board().power_on();
    ASSERT_EQ(board().run_to_symbol("$Sub$$main", kSecond).reason, StopReason::kCondition);
    console_.emplace(board());
  }

  // The chip as a wake-up by the RTC alarm leaves it, or as `flags` says.
  void preset(std::uint16_t flags, const Counters& c) {
    standby_->poke(DeepStandbyModel::kFlags, flags);
    rtc_->poke(RtcModel::kControl1, RtcModel::kAlarmFlag);
    rtc_->poke(RtcModel::kSecondCounter, c.second);
    rtc_->poke(RtcModel::kMinuteCounter, c.minute);
    rtc_->poke(RtcModel::kHourCounter, c.hour);
    rtc_->poke(RtcModel::kWeekCounter, c.week);
    rtc_->poke(RtcModel::kDayCounter, c.day);
    rtc_->poke(RtcModel::kMonthCounter, c.month);
    rtc_->poke(RtcModel::kYearCounter, c.year);
  }

  std::uint32_t state() { return board().read32(state_addr_); }
  std::vector<std::uint8_t> captured() { return board().read_virtual(time_addr_, 15); }

  void write_garbage() {
    const std::vector<std::uint8_t> junk(16, 0xA5);
    board().write_virtual(state_addr_, std::span(junk).first(4));
    board().write_virtual(time_addr_, junk);
  }

  DeepStandbyModel* standby_ = nullptr;
  RtcModel* rtc_ = nullptr;
  std::optional<Console> console_;
  std::uint32_t state_addr_ = 0;
  std::uint32_t time_addr_ = 0;
};

// Every register access of the detection, by what the wake-up flags hold: only
// the flag register is read unless bit 6 is set; bit 15 is cleared when set;
// both alarm flags are cleared before the one raw read of the counters.
TEST_F(WakeReportTest, DetectionAccessesByFlags) {
  struct Case {
    std::uint16_t flags;
    std::vector<Access> accesses;
  };
  const std::vector<Access> capture = {
      R(8, 0xFCFF1002, 0x00),    R(8, 0xFCFF1004, 0x05), R(8, 0xFCFF1006, 0x14),
      R(8, 0xFCFF1008, 0x03),    R(8, 0xFCFF100A, 0x31), R(8, 0xFCFF100C, 0x12),
      R(16, 0xFCFF100E, 0x2014),
  };
  auto wake = [&](std::uint16_t flags) {
    std::vector<Access> seq = {
        R(16, 0xFCFF1808, flags),
        R(8, 0xFCFF101C, 0x01),
        W(8, 0xFCFF101C, 0x00),
        R(8, 0xFCFF101C, 0x00),
        R(16, 0xFCFF1808, flags),
        W(16, 0xFCFF1808, flags & 0x8000u),
        R(16, 0xFCFF1808, flags & 0x8000u),
    };
    seq.insert(seq.end(), capture.begin(), capture.end());
    seq.push_back(R(16, 0xFCFF1808, flags & 0x8000u));
    if (flags & 0x8000) {
      seq.push_back(R(16, 0xFCFF1808, 0x8000));
      seq.push_back(W(16, 0xFCFF1808, 0));
      seq.push_back(R(16, 0xFCFF1808, 0));
    }
    return seq;
  };
  const Case cases[] = {
      {0x0000, {R(16, 0xFCFF1808, 0), R(16, 0xFCFF1808, 0)}},
      {0x8000,
       {R(16, 0xFCFF1808, 0x8000), R(16, 0xFCFF1808, 0x8000), R(16, 0xFCFF1808, 0x8000),
        W(16, 0xFCFF1808, 0), R(16, 0xFCFF1808, 0)}},
      {0x0040, wake(0x0040)},
      {0x8040, wake(0x8040)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "flags 0x" << std::hex << c.flags);
    power_on_to_sub_main();
    preset(c.flags, kExample);
    board().clear_trace();
    board().set_trace(true);
    ASSERT_EQ(board().run_to_symbol("STB_Init", kSecond).reason, StopReason::kCondition);
    board().set_trace(false);
    EXPECT_EQ(accesses(0, 0xFFFFFFFF), c.accesses);

    const bool woken = (c.flags & 0x0040) != 0;
    EXPECT_EQ(standby_->peek(DeepStandbyModel::kFlags), 0u);
    EXPECT_EQ(rtc_->peek(RtcModel::kControl1), woken ? 0u : RtcModel::kAlarmFlag);
    EXPECT_EQ(state(), woken ? 1u : 0u);
    const std::vector<std::uint8_t> raw = {0x00, 0, 0x05, 0, 0x14, 0,    0x03, 0,
                                           0x31, 0, 0x12, 0, 0x14, 0x20, 0};
    EXPECT_EQ(captured(), woken ? raw : std::vector<std::uint8_t>(15, 0));
    EXPECT_EQ(
        escaped(console_->until("SAMPLE> ")),
        escaped(kBanner + (woken ? report("Wed. Dec. 31, 2014 at 14:05:00") : "") + kTopMenu));
  }
}

// The report decodes the raw capture; values no name belongs to print as
// "???." and never index outside the tables.
TEST_F(WakeReportTest, ReportLine) {
  struct Case {
    Counters raw;
    const char* line;
  };
  const Case cases[] = {
      {kExample, "Wed. Dec. 31, 2014 at 14:05:00"},
      {{0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x0005}, "Sun. Jan.  1,    5 at 00:00:00"},
      {{0x59, 0x59, 0x23, 0x06, 0x31, 0x12, 0x9999}, "Sat. Dec. 31, 9999 at 23:59:59"},
      {{0x00, 0x5A, 0x00, 0x01, 0x09, 0x10, 0x2015}, "Mon. Oct.  9, 2015 at 00:60:00"},
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0000}, "Sun. ???.  0,    0 at 00:00:00"},
      {{0x00, 0x00, 0x00, 0x07, 0x01, 0x13, 0x2014}, "???. ???.  1, 2014 at 00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    power_on_to_sub_main();
    preset(DeepStandbyModel::kFlagRtcAlarm, c.raw);
    EXPECT_EQ(escaped(console_->until("SAMPLE> ")), escaped(kBanner + report(c.line) + kTopMenu));
  }
}

// The hand-over copies the seven values, whatever the state, and leaves the
// caller's enable flags alone.
TEST_F(WakeReportTest, HandOverCopiesValuesOnly) {
  for (const bool woken : {false, true}) {
    SCOPED_TRACE(woken ? "woken" : "power-on");
    power_on_to_sub_main();
    preset(woken ? DeepStandbyModel::kFlagRtcAlarm : 0, kExample);
    (void)console_->until("SAMPLE> ");
    const std::uint32_t record = board().scratch_address();
    board().write_virtual(record, std::vector<std::uint8_t>(16, 0xEE));
    const Board::CallResult r = board().call("RTC_GetTimeCanDeepStb", {record});
    ASSERT_TRUE(r.returned());
    EXPECT_EQ(r.r0, woken ? 1u : 0u);
    const std::vector<std::uint8_t> expected =
        woken ? std::vector<std::uint8_t>{0x00, 0xEE, 0x05, 0xEE, 0x14, 0xEE, 0x03, 0xEE,
                                          0x31, 0xEE, 0x12, 0xEE, 0x14, 0x20, 0xEE, 0xEE}
              : std::vector<std::uint8_t>{0, 0xEE, 0, 0xEE, 0, 0xEE, 0,    0xEE,
                                          0, 0xEE, 0, 0xEE, 0, 0,    0xEE, 0xEE};
    EXPECT_EQ(board().read_virtual(record, 16), expected);
  }
}

// The start-up cleared the flag: a later restart that keeps the chip's state
// (as the wake does) reports nothing.
TEST_F(WakeReportTest, NoSecondReportAfterARestart) {
  preset(DeepStandbyModel::kFlagRtcAlarm, kExample);
  ASSERT_NE(console_->until("SAMPLE> ").find("Deep standby mode canceled at.."), std::string::npos);
  board().reset(ResetKind::kDeepStandbyWake);
  Console after(board());
  after.skip();
  EXPECT_EQ(escaped(after.until("SAMPLE> ")), escaped(std::string(kBanner) + kTopMenu));
}

// Both variables are zero at every entry of the start-up, whatever RAM held.
TEST_F(WakeReportTest, VariablesAreZeroAtEveryStartUpEntry) {
  EXPECT_EQ(state(), 0u);
  EXPECT_EQ(captured(), std::vector<std::uint8_t>(15, 0));

  // After a capture, with garbage over both: restarts of either kind.
  for (ResetKind kind : {ResetKind::kDeepStandbyWake, ResetKind::kPowerOn}) {
    SCOPED_TRACE(kind == ResetKind::kPowerOn ? "power-on" : "wake reset");
    preset(DeepStandbyModel::kFlagRtcAlarm, kExample);
    ASSERT_EQ(board().run_to_symbol("STB_Init", kSecond).reason, StopReason::kCondition);
    ASSERT_EQ(state(), 1u);
    write_garbage();
    board().reset(kind);
    ASSERT_EQ(board().run_to_symbol("$Sub$$main", kSecond).reason, StopReason::kCondition);
    EXPECT_EQ(state(), 0u);
    EXPECT_EQ(captured(), std::vector<std::uint8_t>(15, 0));
  }
}

// A real sleep and wake, with garbage over both variables while the board
// sleeps, and the counters moving on to second 01 just before the capture
// reads them: the report shows the second the capture saw.
TEST_F(WakeReportTest, RealWakeCapturesWhatTheCountersShowAtTheStart) {
  (void)console_->until("SAMPLE> ");
  rtc_->set_counters({2014, 12, 31, 3, 7, 29, 58});
  rtc_->set_running(true);
  (void)console_->line("rtc");
  (void)console_->line("6");
  (void)console_->line("7");
  console_->type("30\r");
  (void)board().run_until([this] { return standby_->in_standby(); }, kSecond);
  ASSERT_TRUE(standby_->in_standby());
  write_garbage();
  // Stops at the wake, before the first instruction of the restart.
  (void)board().run_until([this] { return !standby_->in_standby(); }, 3 * kSecond);
  ASSERT_FALSE(standby_->in_standby());
  EXPECT_EQ(rtc_->counters(), (RtcDateTime{2014, 12, 31, 3, 7, 30, 0}));
  // The capture's first access of the RTC is the read of 0xFCFF101C.
  rtc_->force_carry_on_reads(0, 1);
  ASSERT_EQ(board().run_to_symbol("$Sub$$main", kSecond).reason, StopReason::kCondition);
  EXPECT_EQ(state(), 0u);
  EXPECT_EQ(captured(), std::vector<std::uint8_t>(15, 0));
  console_->skip();
  EXPECT_EQ(escaped(console_->until("SAMPLE> ")),
            escaped(kBanner + report("Wed. Dec. 31, 2014 at 07:30:01") + kTopMenu));
}

}  // namespace
}  // namespace vxc5l

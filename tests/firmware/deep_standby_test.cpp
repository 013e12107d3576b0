// Command 6 on the real image: the dialogue, the alarm it programs, the entry
// sequence into deep standby, the sleep, the restart by the RTC alarm and the
// report of the wake-up at the next start.
#include "models/deep_standby.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/board.h"
#include "models/bsc.h"
#include "models/cpg.h"
#include "models/rtc.h"
#include "firmware/boot_texts.h"
#include "support/board_fixture.h"
#include "support/console.h"

namespace vxc5l {
namespace {

constexpr char kDialogueHead[] =
    "6\r\n"
    "\r\n"
    "Transit to deep standby mode.\r\n"
    "Enter time to cancel deep standby mode (decimal).\r\n"
    "Enter \"-1\" to the item where you set current time.\r\n"
    "\r\n"
    "Hour (0 - 23) : ";

std::string time_line(const RtcDateTime& t) {
  static const char* const kWeek[] = {"Sun.", "Mon.", "Tue.", "Wed.", "Thu.", "Fri.", "Sat."};
  static const char* const kMonth[] = {"Jan.", "Feb.", "Mar.", "Apr.", "May.", "Jun.",
                                       "Jul.", "Aug.", "Sep.", "Oct.", "Nov.", "Dec."};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%4s %4s %2d, %4d at %02d:%02d:%02d\r\n", kWeek[t.week],
                kMonth[t.month - 1], t.day, t.year, t.hour, t.minute, t.second);
  return buf;
}

std::string wake_report(const RtcDateTime& t) {
  return std::string("Deep standby mode canceled at..\r\n") + kRule + time_line(t) + kRule + "\r\n";
}

// What command 6 prints after the last answer, up to the deep standby.
std::string dialogue_tail(const RtcDateTime& now, int hour, int minute) {
  char canceled[64];
  std::snprintf(canceled, sizeof canceled,
                "Deep standby mode will be canceled at %02d:%02d:00.\r\n", hour, minute);
  return std::string("\r\nTransit to deep standby mode at..\r\n") + kRule + time_line(now) + kRule +
         "\r\n" + canceled + "\r\n\r\n";
}

std::uint32_t bcd(int v) {
  return static_cast<std::uint32_t>((v / 1000) << 12 | (v / 100 % 10) << 8 | (v / 10 % 10) << 4 |
                                    v % 10);
}

struct Wake {
  Picos time;
  RtcDateTime counters;
};

// From the top menu's first prompt after a power-on start; the trace is off
// unless a test turns it on.
class DeepStandbyTest : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    board().set_trace(false);
    standby_ = &board().device<DeepStandbyModel>();
    rtc_ = &board().device<RtcModel>();
    console_.emplace(board());
    ASSERT_EQ(escaped(console_->until("SAMPLE> ")), escaped(std::string(kBanner) + kTopMenu));
  }

  void power_on_to_prompt() {
    board().power_on();
    console_.emplace(board());
    ASSERT_EQ(escaped(console_->until("SAMPLE> ")), escaped(std::string(kBanner) + kTopMenu));
  }

  // The counters at `t`, counting from now: the first step one second later.
  void start_rtc(const RtcDateTime& t) {
    rtc_->set_counters(t);
    rtc_->set_running(true);
    count_start_ = board().now();
  }

  void enter_rtc_menu() {
    const std::string out = console_->line("rtc");
    ASSERT_TRUE(out.ends_with("RTC SAMPLE> ")) << escaped(out);
  }

  // Command 6 with `answers`; the last one sends the board to sleep. Returns
  // what the command printed.
  std::string command6_until_sleep(const std::vector<std::string>& answers) {
    std::string out = console_->line("6");
    for (std::size_t i = 0; i + 1 < answers.size(); ++i) out += console_->line(answers[i]);
    console_->type(answers.back() + "\r");
    (void)board().run_until([this] { return standby_->in_standby(); }, kSecond);
    EXPECT_TRUE(standby_->in_standby());
    EXPECT_TRUE(board().core_powered_down());
    // The last characters leave the transmitter while the core sleeps.
    (void)board().run_for(2 * kMillisecond);
    return out + console_->take();
  }

  // Sleeps until the alarm restarts the board; stops before the first
  // instruction after the reset.
  Wake sleep_until_woken() {
    const std::optional<Picos> wake = standby_->wake_time();
    EXPECT_TRUE(wake);
    if (!wake) return {};
    (void)board().run_until([this] { return !standby_->in_standby(); },
                            *wake - board().now() + kSecond);
    EXPECT_FALSE(standby_->in_standby());
    EXPECT_EQ(board().now(), *wake);
    return {board().now(), rtc_->counters()};
  }

  // The accesses of the entry sequence, from the registers as they are now.
  std::vector<Access> expected_transition() {
    const auto& cpg = board().device<CpgModel>();
    const auto& bsc = board().device<BscModel>();
    const std::uint32_t sources = *standby_->peek(DeepStandbyModel::kSources);
    const std::uint32_t flags = *standby_->peek(DeepStandbyModel::kFlags);
    const std::uint32_t pins = *cpg.peek(0xFCFE0010);
    const std::uint32_t standby24 = *cpg.peek(0xFCFE0024);
    const std::uint32_t bus = *bsc.peek(0x3FFFC000);
    const std::uint32_t pins_new = (pins & ~0x3000U) | 0x1000U;
    const std::uint32_t standby24_new = standby24 & ~0x80U;
    // A field write is a read and a write; each read back follows its write.
    std::vector<Access> seq = {
        W(32, 0x3FFFFF80, 1),
        R(32, 0x3FFFFF80, 1),
        W(8, 0xFCFF1802, 0),
        R(8, 0xFCFF1802, 0),
        R(16, 0xFCFF1804, sources),
        W(16, 0xFCFF1804, sources | 0x40),
        R(16, 0xFCFF1804, sources | 0x40),
        R(16, 0xFCFE0010, pins),
        W(16, 0xFCFE0010, pins_new),
        R(16, 0xFCFE0010, pins_new),
        R(8, 0xFCFE0024, standby24),
        W(8, 0xFCFE0024, standby24_new),
        R(8, 0xFCFE0024, standby24_new),
        R(32, 0x3FFFC000, bus),
        W(32, 0x3FFFC000, bus | 2),
        R(32, 0x3FFFC000, bus | 2),
        W(32, 0x3FFFC000, bus | 3),
        W(8, 0xFCFE0020, 0xC0),
        R(8, 0xFCFE0020, 0xC0),
        R(16, 0xFCFF1808, flags),
    };
    if (flags & 0x40) {
      seq.push_back(R(16, 0xFCFF1808, flags));
      seq.push_back(W(16, 0xFCFF1808, flags & ~0x40U));
      seq.push_back(R(16, 0xFCFF1808, flags & ~0x40U));
    }
    seq.push_back(W(32, 0xE8202000, 0));
    seq.push_back(R(32, 0xE8202000, 0));
    return seq;
  }

  // The traced accesses from the first write of the sequence on.
  std::vector<Access> traced_transition() {
    std::vector<Access> out;
    bool inside = false;
    for (const TraceEntry& e : board().trace()) {
      inside = inside || (e.kind == AccessKind::kWrite && e.addr == 0x3FFFFF80);
      if (inside) out.push_back({e.kind, e.width, e.addr, e.value});
    }
    return out;
  }

  DeepStandbyModel* standby_ = nullptr;
  RtcModel* rtc_ = nullptr;
  std::optional<Console> console_;
  Picos count_start_ = 0;
};

// The whole cycle as an operator runs it: the time set with commands 2 and 4,
// command 6 for 07:30 at 06:59:10, the sleep and the restart with its report.
TEST_F(DeepStandbyTest, FullCycleThroughTheRtcMenu) {
  enter_rtc_menu();
  (void)console_->line("2");
  for (const char* answer : {"3", "12", "31", "2014", "6", "59", "10"})
    (void)console_->line(answer);
  EXPECT_TRUE(console_->line("4").ends_with("RTC SAMPLE> "));
  ASSERT_TRUE(rtc_->running());

  std::string out = console_->line("6");
  out += console_->line("7");
  const std::vector<Access> expected = expected_transition();
  board().clear_trace();
  board().set_trace(true);
  console_->type("30\r");
  (void)board().run_until([this] { return standby_->in_standby(); }, kSecond);
  ASSERT_TRUE(standby_->in_standby());
  (void)board().run_for(2 * kMillisecond);
  out += console_->take();

  const RtcDateTime set{2014, 12, 31, 3, 6, 59, 10};
  EXPECT_EQ(escaped(out), escaped(kDialogueHead + std::string("7\r\nMinute (0 - 59) : 30\r\n") +
                                  dialogue_tail(set, 7, 30)));

  // 07:30:00 on any date; the date fields hold the current date, unenabled.
  EXPECT_EQ(rtc_->peek(RtcModel::kSecondAlarm), 0x80u);
  EXPECT_EQ(rtc_->peek(RtcModel::kMinuteAlarm), 0x80u | 0x30u);
  EXPECT_EQ(rtc_->peek(RtcModel::kHourAlarm), 0x80u | 0x07u);
  EXPECT_EQ(rtc_->peek(RtcModel::kWeekAlarm), 0x03u);
  EXPECT_EQ(rtc_->peek(RtcModel::kDayAlarm), 0x31u);
  EXPECT_EQ(rtc_->peek(RtcModel::kMonthAlarm), 0x12u);
  EXPECT_EQ(rtc_->peek(RtcModel::kYearAlarm), 0x2014u);
  EXPECT_EQ(*rtc_->peek(RtcModel::kControl3) & 0x80u, 0u);
  EXPECT_EQ(*rtc_->peek(RtcModel::kControl1) & RtcModel::kAlarmFlag, 0u);

  EXPECT_EQ(traced_transition(), expected);
  board().set_trace(false);

  const Wake woken = sleep_until_woken();
  EXPECT_EQ(woken.counters, (RtcDateTime{2014, 12, 31, 3, 7, 30, 0}));
  EXPECT_EQ(escaped(console_->until("SAMPLE> ")),
            escaped(kBanner + wake_report({2014, 12, 31, 3, 7, 30, 0}) + kTopMenu));
  EXPECT_EQ(*standby_->peek(DeepStandbyModel::kFlags) & DeepStandbyModel::kFlagRtcAlarm, 0u);
  EXPECT_EQ(*rtc_->peek(RtcModel::kControl1) & RtcModel::kAlarmFlag, 0u);

  // The count went on through the sleep and the restart, in step.
  (void)board().run_until([] { return false; }, woken.time + 2500 * kMillisecond - board().now());
  EXPECT_TRUE(rtc_->running());
  EXPECT_EQ(rtc_->counters(), (RtcDateTime{2014, 12, 31, 3, 7, 30, 2}));
}

// The answers decide the alarm; a skipped item keeps its current value, the
// second is always 00, and the counters next show that time (maybe tomorrow).
TEST_F(DeepStandbyTest, AnswersSetTheAlarm) {
  struct Case {
    const char* name;
    RtcDateTime now;
    std::vector<std::string> answers;
    std::string echoed;  // between the first prompt and the end of the entry
    int hour;
    int minute;
    long long seconds_to_wake;
  };
  const Case cases[] = {
      {"7:30 at 06:59:10",
       {2014, 12, 31, 3, 6, 59, 10},
       {"7", "30"},
       "7\r\nMinute (0 - 59) : 30\r\n",
       7,
       30,
       30 * 60 + 50},
      {"hour skipped: 14:05 has passed, tomorrow",
       {2014, 12, 31, 3, 14, 20, 33},
       {"-1", "5"},
       "-1\r\nMinute (0 - 59) : 5\r\n",
       14,
       5,
       86400 - (15 * 60 + 33)},
      {"minute skipped: 23:10:00 has passed, tomorrow",
       {2014, 12, 31, 3, 23, 10, 30},
       {"23", "-1"},
       "23\r\nMinute (0 - 59) : -1\r\n",
       23,
       10,
       86400 - 30},
      {"out of range answers are asked again",
       {2014, 12, 31, 3, 6, 59, 10},
       {"24", "7", "60", "30"},
       "24\r\nerror: input error\r\n\r\nHour (0 - 23) : 7\r\nMinute (0 - 59) : "
       "60\r\nerror: input error\r\n\r\nMinute (0 - 59) : 30\r\n",
       7,
       30,
       30 * 60 + 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    power_on_to_prompt();
    start_rtc(c.now);
    enter_rtc_menu();
    const std::string out = command6_until_sleep(c.answers);
    EXPECT_EQ(escaped(out),
              escaped(kDialogueHead + c.echoed + dialogue_tail(c.now, c.hour, c.minute)));
    EXPECT_EQ(rtc_->peek(RtcModel::kSecondAlarm), 0x80u);
    EXPECT_EQ(rtc_->peek(RtcModel::kMinuteAlarm), 0x80u | bcd(c.minute));
    EXPECT_EQ(rtc_->peek(RtcModel::kHourAlarm), 0x80u | bcd(c.hour));
    EXPECT_EQ(*rtc_->peek(RtcModel::kWeekAlarm) & 0x80u, 0u);
    EXPECT_EQ(*rtc_->peek(RtcModel::kDayAlarm) & 0x80u, 0u);
    EXPECT_EQ(*rtc_->peek(RtcModel::kMonthAlarm) & 0x80u, 0u);
    EXPECT_EQ(*rtc_->peek(RtcModel::kControl3) & 0x80u, 0u);
    EXPECT_EQ(standby_->wake_time(),
              count_start_ + static_cast<Picos>(c.seconds_to_wake) * kSecond);
  }
}

// Both items skipped: the command ends at once, without a word and without
// touching the RTC, and the menu prompts again.
TEST_F(DeepStandbyTest, BothSkippedReturnsSilentlyWithoutRtcAccess) {
  start_rtc({2014, 12, 31, 3, 6, 59, 10});
  enter_rtc_menu();
  board().clear_trace();
  board().set_trace(true);
  std::string out = console_->line("6");
  out += console_->line("-1");
  out += console_->line("-1");
  EXPECT_EQ(escaped(out),
            escaped(kDialogueHead + std::string("-1\r\nMinute (0 - 59) : -1\r\n\r\nRTC SAMPLE> ")));
  EXPECT_EQ(accesses(0xFCFF1000, 0xFCFF10FF), std::vector<Access>{});
  EXPECT_FALSE(standby_->in_standby());
  EXPECT_EQ(rtc_->peek(RtcModel::kSecondAlarm), 0u);
}

// A wake-up flag left set is cleared and read back before the interface of the
// interrupt controller is switched off.
TEST_F(DeepStandbyTest, TransitionClearsAWakeUpFlagLeftSet) {
  start_rtc({2014, 12, 31, 3, 6, 59, 10});
  enter_rtc_menu();
  (void)console_->line("6");
  (void)console_->line("7");
  standby_->poke(DeepStandbyModel::kFlags, DeepStandbyModel::kFlagRtcAlarm);
  const std::vector<Access> expected = expected_transition();
  board().clear_trace();
  board().set_trace(true);
  console_->type("30\r");
  (void)board().run_until([this] { return standby_->in_standby(); }, kSecond);
  ASSERT_TRUE(standby_->in_standby());
  EXPECT_EQ(traced_transition(), expected);
  EXPECT_EQ(standby_->peek(DeepStandbyModel::kFlags), 0u);
}

// Twenty sleeps in a row, each one minute long: every report names its own
// wake-up and the count never loses or gains a second, across midnight and the
// new year. The alarm is programmed with the driver and the transition called
// as command 6 does, without the dialogue that the tests above cover.
TEST_F(DeepStandbyTest, TwentyCyclesInARow) {
  start_rtc({2014, 12, 31, 3, 23, 50, 0});
  for (int i = 1; i <= 20; ++i) {
    SCOPED_TRACE(i);
    const int minutes = 23 * 60 + 50 + i;
    const bool next_day = minutes >= 24 * 60;
    const RtcDateTime alarm = next_day ? RtcDateTime{2015, 1, 1, 4, 0, minutes - 24 * 60, 0}
                                       : RtcDateTime{2014, 12, 31, 3, 23, minutes % 60, 0};
    // rtc_time_t with second, minute and hour enabled, then rtc_alarm_enb_t.
    const std::uint32_t time = board().scratch_address();
    const std::uint32_t enables = time + 16;
    const std::uint8_t h = static_cast<std::uint8_t>(alarm.hour);
    const std::uint8_t m = static_cast<std::uint8_t>(alarm.minute);
    board().write_virtual(
        time, std::vector<std::uint8_t>{0, 1, m, 1, h, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    board().write_virtual(enables, std::vector<std::uint8_t>{1, 1, 1, 0, 0, 0, 0});
    ASSERT_EQ(call("V_RTC_SetAlarm", {time, enables}), 0u);
    EXPECT_FALSE(board().call("Sample_RTC_TransitionDeepStandby", {}, kMillisecond).returned());
    ASSERT_TRUE(standby_->in_standby());

    const Wake woken = sleep_until_woken();
    EXPECT_EQ(woken.time, count_start_ + static_cast<Picos>(i) * 60 * kSecond);
    EXPECT_EQ(woken.counters, alarm);
    console_->skip();
    ASSERT_EQ(escaped(console_->until("SAMPLE> ")),
              escaped(kBanner + wake_report(alarm) + kTopMenu));
  }
}

}  // namespace
}  // namespace vxc5l

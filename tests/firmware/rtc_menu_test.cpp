// The RTC menu on the real image: its banner, HELP and EXIT, unknown words,
// commands 1, 3, 4 and 5 with the times they show on a running count, and
// command 6 up to the deep standby entry, with its refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "firmware/shell_session.h"

namespace vxc5l::shell {
namespace {

const std::string kRtcBanner =
    "\n"
    "\nVX/C5L Realtime Clock(RTC) Sample Program. Ver.0.81\n"
    "Copyright the VX/C5L board firmware developers.\n"
    "\n"
    "select sample program.\n"
    "\n"
    "RTC SAMPLE> ";

const std::string kRtcHelp =
    "\n"
    "  1    : Initialize RTC\n"
    "  2    : Set time\n"
    "  3    : Get time\n"
    "  4    : Start RTC\n"
    "  5    : Stop RTC\n"
    "  6    : Transition to deep standby mode\n"
    "       :  -> Canceled by RTC alarm interrupt\n"
    "  EXIT : Exit RTC sample\n"
    "\n"
    "RTC SAMPLE> ";

const std::string kTopHelp = "\n  RTC     : RTC Sample Program\n\nSAMPLE> ";

// What a command prints after the echo of Enter.
std::string after_enter(const std::string& text) {
  return "\n" + text;
}

using RtcMenuTest = ShellSession;

TEST_F(RtcMenuTest, EntersAnswersAndExitsToTheTopTable) {
  struct Case {
    const char* typed;
    std::string shown;  // after the echo
  };
  const Case cases[] = {
      {"rtc", "\n" + kRtcBanner},
      {"help", after_enter(kRtcHelp)},
      {"HeLp", after_enter(kRtcHelp)},
      {"help 1", "\nerror: Command failure.\n\nRTC SAMPLE> "},
      {"7", "\nerror: 7 is unsupport command\n\nRTC SAMPLE> "},
      {"rtc", "\nerror: RTC is unsupport command\n\nRTC SAMPLE> "},
      {"", "\nRTC SAMPLE> "},
      {"exit now", "\n\nSAMPLE> "},
      // The top table is back: its words work, the RTC menu's do not.
      {"help", after_enter(kTopHelp)},
      {"1", "\nerror: 1 is unsupport command\n\nSAMPLE> "},
      {"exit", "\nerror: EXIT is unsupport command\n\nSAMPLE> "},
      {"RTC", "\n" + kRtcBanner},
      {"EXIT", "\n\nSAMPLE> "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escaped(type_line(c.typed)), escaped(c.typed + crlf(c.shown)))
        << "typed: " << c.typed;
  }
}

TEST_F(RtcMenuTest, InitStartShowAndStopOnTheCount) {
  enter_rtc_menu();
  rtc().set_running(true);
  EXPECT_EQ(escaped(type_line("1 x")),
            escaped("1 x" + crlf("\n\nRTC initialize complete.\n\nRTC SAMPLE> ")));
  EXPECT_FALSE(rtc().running());

  rtc().set_counters({2014, 12, 31, 3, 23, 59, 59});
  const std::string start = shown("Wed. Dec. 31, 2014 at 23:59:59");
  EXPECT_EQ(escaped(type_line("3")), escaped("3" + crlf("\n\n") + start + "RTC SAMPLE> "));
  EXPECT_EQ(escaped(type_line("4")),
            escaped("4" + crlf("\n\n") + start + crlf("RTC time count start.\n\nRTC SAMPLE> ")));
  EXPECT_TRUE(rtc().running());

  // Ten seconds on, across minute, hour, day, month and year at once.
  board().run_for(10 * kSecond);
  const std::string later = shown("Thu. Jan.  1, 2015 at 00:00:09");
  EXPECT_EQ(escaped(type_line("3")), escaped("3" + crlf("\n\n") + later + "RTC SAMPLE> "));

  // Stop shows the time it stopped at, and it stays there.
  EXPECT_EQ(escaped(type_line("5")),
            escaped("5" + crlf("\n\nRTC time count stop.\n\n") + later + "RTC SAMPLE> "));
  EXPECT_FALSE(rtc().running());
  board().run_for(5 * kSecond);
  EXPECT_EQ(escaped(type_line("3")), escaped("3" + crlf("\n\n") + later + "RTC SAMPLE> "));
}

// Command 6: the dialogue, the alarm it programs and the wake-up time it
// announces, for the current time and the answers of each row.
TEST_F(RtcMenuTest, DeepStandbyProgramsTheAlarm) {
  struct Case {
    RtcDateTime now;
    const char* hour;
    const char* minute;
    const char* now_line;
    const char* wake;  // hh:mm
    std::uint8_t alarm_hour, alarm_minute;
  };
  const Case cases[] = {
      {{2014, 12, 31, 3, 6, 59, 10},
       "7",
       "30",
       "Wed. Dec. 31, 2014 at 06:59:10",
       "07:30",
       0x07,
       0x30},
      {{2015, 1, 1, 4, 14, 20, 33},
       "-1",
       "5",
       "Thu. Jan.  1, 2015 at 14:20:33",
       "14:05",
       0x14,
       0x05},
      {{2024, 2, 29, 4, 23, 10, 30},
       "23",
       "-1",
       "Thu. Feb. 29, 2024 at 23:10:30",
       "23:10",
       0x23,
       0x10},
  };
  for (const Case& c : cases) {
    restart();
    enter_rtc_menu();
    rtc().set_counters(c.now);
    rtc().set_running(true);
    type_line("6");  // the dialogue's text is checked with the refusals below
    type_line(c.hour);
    console().type(std::string(c.minute) + "\r");
    const std::string expected =
        std::string(c.minute) + crlf("\n\nTransit to deep standby mode at..\n") +
        shown(c.now_line) +
        crlf("Deep standby mode will be canceled at " + std::string(c.wake) + ":00.\n\n\n");
    EXPECT_EQ(escaped(console().until(expected)), escaped(expected)) << c.now_line;

    EXPECT_EQ(rtc().peek(RtcModel::kSecondAlarm), 0x80u);
    EXPECT_EQ(rtc().peek(RtcModel::kMinuteAlarm), 0x80u | c.alarm_minute);
    EXPECT_EQ(rtc().peek(RtcModel::kHourAlarm), 0x80u | c.alarm_hour);
    for (std::uint32_t reg :
         {RtcModel::kWeekAlarm, RtcModel::kDayAlarm, RtcModel::kMonthAlarm, RtcModel::kControl3}) {
      EXPECT_EQ(rtc().peek(reg).value_or(0xFF) & 0x80u, 0u) << std::hex << reg;
    }
  }
}

const std::string kStandbyIntro =
    "\n"
    "Transit to deep standby mode.\n"
    "Enter time to cancel deep standby mode (decimal).\n"
    "Enter \"-1\" to the item where you set current time.\n"
    "\n";

bool is_rtc(const TraceEntry& e) {
  return e.addr >= RtcModel::kBase && e.addr < RtcModel::kBase + 0x28;
}
bool is_alarm_write(const TraceEntry& e) {
  const bool alarm = (e.addr >= RtcModel::kSecondAlarm && e.addr <= RtcModel::kMonthAlarm) ||
                     e.addr == RtcModel::kYearAlarm || e.addr == RtcModel::kControl3;
  return e.kind == AccessKind::kWrite && alarm;
}

// Command 6 returns to the menu, without touching the alarm, when no time was
// entered or the counters cannot be read (both silently), and when the alarm
// could never match: a stopped count or counters the alarm registers cannot
// take (with the reason).
TEST_F(RtcMenuTest, DeepStandbyRefusesAnAlarmThatCannotEnd) {
  struct Case {
    const char* name;
    std::function<void(RtcModel&)> setup;  // on a running count at a valid time
    std::string answers;                   // typed, each followed by Enter
    std::string dialogue;                  // the questions with the echoed answers
    std::string refusal;
    bool reads_rtc;
  };
  const std::string hour_minute = "Hour (0 - 23) : 7\nMinute (0 - 59) : 30\n";
  const Case cases[] = {
      {"no time entered", [](RtcModel&) {}, "-1\r-1\r",
       "Hour (0 - 23) : -1\nMinute (0 - 59) : -1\n", "", false},
      {"count stopped", [](RtcModel& rtc) { rtc.set_running(false); }, "24\r7\r60\r30\r",
       "Hour (0 - 23) : 24\nerror: input error\n\nHour (0 - 23) : 7\n"
       "Minute (0 - 59) : 60\nerror: input error\n\nMinute (0 - 59) : 30\n",
       "error: RTC count is stopped, start it with 4 first\n\n", true},
      {"month out of range", [](RtcModel& rtc) { rtc.poke(RtcModel::kMonthCounter, 0x13); },
       "7\r30\r", hour_minute, "error: RTC counters out of range, set the time with 2 first\n\n",
       true},
      {"day never set", [](RtcModel& rtc) { rtc.poke(RtcModel::kDayCounter, 0x00); }, "7\r30\r",
       hour_minute, "error: RTC counters out of range, set the time with 2 first\n\n", true},
      {"answers longer than the line buffer", [](RtcModel&) {},
       "7" + std::string(255, ' ') + "\r-1\r30" + std::string(298, ' ') + "\r-1\r",
       "Hour (0 - 23) : 7" + std::string(255, ' ') + "\nerror: input error\n\n" +
           "Hour (0 - 23) : -1\nMinute (0 - 59) : 30" + std::string(298, ' ') +
           "\nerror: input error\n\nMinute (0 - 59) : -1\n",
       "", false},
      {"carry on every read", [](RtcModel& rtc) { rtc.force_carry_on_reads(0, 1000, false); },
       "7\r30\r", hour_minute, "", true},
  };
  enter_rtc_menu();
  for (const Case& c : cases) {  // the last case leaves carries on for good
    rtc().set_counters({2014, 12, 31, 3, 6, 59, 10});
    rtc().set_running(true);
    c.setup(rtc());
    board().set_trace(true);
    board().clear_trace();

    console().type("6\r" + c.answers);
    const std::string out = console().until_input_wait();
    EXPECT_EQ(escaped(out),
              escaped(crlf("6\n" + kStandbyIntro + c.dialogue + "\n" + c.refusal + "RTC SAMPLE> ")))
        << c.name;

    bool any_rtc = false;
    for (const TraceEntry& e : board().trace()) {
      any_rtc = any_rtc || is_rtc(e);
      EXPECT_FALSE(is_alarm_write(e)) << c.name << ": alarm written at " << std::hex << e.addr;
    }
    EXPECT_EQ(any_rtc, c.reads_rtc) << c.name;
    board().set_trace(false);
  }
}

TEST_F(RtcMenuTest, ReceptionErrorAtThePromptHalts) {
  enter_rtc_menu();
  console().type_error(RxError::kOverrun);
  console().type("x");
  EXPECT_EQ(escaped(console().until("error: gets error\r\n")), escaped("xerror: gets error\r\n"));
  expect_halted_in("Sample_RTC_Main");
}

}  // namespace
}  // namespace vxc5l::shell
